#pragma once

#include "core/base/Ipv4Endpoint.h"

#include <cstdint>
#include <optional>
#include <span>

// One datagram as the system handed it over. The bytes are valid only during
// the call that receives them.
struct Datagram {
    std::span<const std::uint8_t> bytes;
    Ipv4Endpoint sender;
    // The local address it was sent to and the interface it arrived by,
    // when the socket asked for them.
    std::optional<Ipv4Address> localAddress;
    int interfaceIndex = 0;
    // The system's count of datagrams this socket's queue dropped so far,
    // when the socket asked for it.
    std::optional<std::uint32_t> queueDrops;
    // When the system received it, in microseconds since the Unix epoch,
    // when the socket asked for it.
    std::optional<std::int64_t> timeMicroseconds;
};
