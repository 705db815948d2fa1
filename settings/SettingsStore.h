#pragma once

#include <cstdint>

// The four values in the per-user settings file (Corvane/WIRELARK.conf in the
// configuration directory, group [Settings]). Each operation opens the file,
// reads or writes one value and closes it; a value that cannot be read gives
// its default, a write that fails is lost silently.
std::uint32_t LoadIPAddr();
void SaveIPAddr(std::uint32_t address);
std::uint16_t LoadLport();
void SaveLport(std::uint16_t port);
std::uint16_t LoadRport();
void SaveRport(std::uint16_t port);
std::uint32_t LoadFlags();
void SaveFlags(std::uint32_t flags);
