#pragma once

#include "core/base/Ipv4Endpoint.h"

#include <QString>

#include <functional>
#include <optional>
#include <string>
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

// The interfaces a multicast group is joined on when none is named: up,
// not the loopback, with an IPv4 address (the first of them here), in the
// system's order. Whether an interface takes multicast is for the join to
// find out, so that a refusal is said with the system's reason.
std::vector<BroadcastInterface> MulticastInterfaces();

// The index of the interface of that name, whether up or not; nothing when
// the machine has none of that name.
std::optional<int> InterfaceIndexNamed(const QString& name);

// The name of the interface of that index, as UTF-8; the index in digits
// when the machine has none of that index (any more).
std::string InterfaceNameOf(int index);

using InterfaceLister = std::function<std::vector<BroadcastInterface>()>;
