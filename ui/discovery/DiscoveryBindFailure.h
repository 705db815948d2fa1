#pragma once

#include "ui/system/DatagramSocket.h"

#include <QString>

#include <cstdint>
#include <vector>

// Why the discovery socket has no port: the system's reason for each local
// port it tried, in the order tried.
struct DiscoveryBindFailure {
    struct Attempt {
        std::uint16_t port = 0;
        SocketError error;
    };
    std::vector<Attempt> attempts;

    // Every port tried is held by another socket, the usual case: another
    // program that looks for modules is running.
    bool PortsInUse() const;
    // The system's reasons, each with the ports it stopped:
    // "Address already in use (ports 24817 and 24818)".
    QString Reason() const;
};
