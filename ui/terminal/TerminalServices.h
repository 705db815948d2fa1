#pragma once

#include "ui/dialogkit/DialogServices.h"
#include "ui/discovery/DiscoveryEndpoints.h"
#include "ui/settings/SettingsStore.h"
#include "ui/system/NetworkInterfaces.h"

// What the terminal window needs from outside: the dialogs' services, where
// the Find dialog it opens sends its queries, where the settings live, and
// which interfaces its multicast groups are joined on.
struct TerminalServices {
    DialogServices dialogs;
    DiscoveryEndpoints discovery;
    SettingsLocation settings;
    // The interfaces a multicast group is joined on when none is named.
    InterfaceLister multicastInterfaces = MulticastInterfaces;
};
