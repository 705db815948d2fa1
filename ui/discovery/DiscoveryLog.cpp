/*
 * Defines the category object that the header's declaration refers to.
 */
#include "ui/discovery/DiscoveryLog.h"

Q_LOGGING_CATEGORY(lcDiscovery, "wirelark.discovery", QtWarningMsg)
