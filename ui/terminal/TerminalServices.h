#pragma once

#include "ui/dialogkit/DialogServices.h"
#include "ui/discovery/DiscoveryEndpoints.h"
#include "ui/settings/SettingsStore.h"

// What the terminal window needs from outside: the dialogs' services, where
// the Find dialog it opens sends its queries, and where the settings live.
struct TerminalServices {
    DialogServices dialogs;
    DiscoveryEndpoints discovery;
    SettingsLocation settings;
};
