#pragma once

// Registers the artwork compiled into the Qt layer. The layer is a static
// library, so its resource data must be pulled in explicitly.
void InitWirelarkResources();
