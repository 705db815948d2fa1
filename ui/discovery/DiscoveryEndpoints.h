#pragma once

#include "core/base/Ipv4Endpoint.h"
#include "ui/system/NetworkInterfaces.h"

#include <cstdint>

// Where the Find dialog sends its queries and which local ports it tries for
// the replies, the second when the first is taken. A query for the broadcast
// address goes out by each of the interfaces listed.
struct DiscoveryEndpoints {
    Ipv4Endpoint destination;
    std::uint16_t firstLocalPort = 0;
    std::uint16_t secondLocalPort = 0;
    InterfaceLister broadcastInterfaces;
};

// Where the queries really go: 255.255.255.255 port 24817 on every interface
// that can broadcast, from port 24817, else 24818.
DiscoveryEndpoints RealDiscoveryEndpoints();
