#pragma once

#include "core/base/Ipv4Endpoint.h"

#include <QString>

#include <functional>
#include <vector>

// A network interface a broadcast can leave by: up, not the loopback, with
// an IPv4 address, able to broadcast.
struct BroadcastInterface {
    QString name;
    int index = 0;
    Ipv4Address address;

    bool operator==(const BroadcastInterface&) const = default;
};

// The machine's interfaces a broadcast can leave by, in the system's order,
// each with its first IPv4 address.
std::vector<BroadcastInterface> BroadcastInterfaces();

// Every IPv4 address of the machine's interfaces that are up, the loopback
// included: the addresses a datagram this machine sent can come from.
std::vector<Ipv4Address> LocalIpv4Addresses();

using InterfaceLister = std::function<std::vector<BroadcastInterface>()>;
