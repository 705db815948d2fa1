#pragma once

#include "core/base/Ipv4Endpoint.h"

#include <QString>

#include <vector>

// Where a discovery query went, and where not.
struct QueryReport {
    struct Asked {
        // The interface's name; empty when the query went to one address
        // rather than out of every interface.
        QString interfaceName;
        Ipv4Address address;
        // Why the system did not send it there; empty when it did.
        QString error;
    };
    std::vector<Asked> asked;
    // The destination was the broadcast address, and no interface can send
    // a broadcast.
    bool noInterface = false;

    // "3 modules answered — asked on eth0 10.77.0.1, wlan0 192.168.1.5",
    // with "; wlan0: Network is unreachable" for an interface the query
    // could not leave by.
    QString Describe(int modulesAnswered) const;
};
