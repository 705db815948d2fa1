#include "PrivateNetwork.h"

// Windows has no network namespaces: tests that need one are skipped, with
// the reason, as they are on Linux without root.

bool EnterPrivateNetwork() {
    return false;
}

bool InPrivateNetwork() {
    return false;
}
