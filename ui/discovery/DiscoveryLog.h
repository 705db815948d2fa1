#pragma once

#include <QLoggingCategory>

// What the discovery socket meets that the windows do not show in full: a
// local port it could not bind and the system's reason, a datagram it
// dropped. Only warnings are on by default; the rest is switched on with,
// for example, QT_LOGGING_RULES="wirelark.discovery.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcDiscovery)
