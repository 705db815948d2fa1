#pragma once

#include <cstdint>

// What a terminal socket has seen since it was made.
struct TrafficCounters {
    // Datagrams read from the socket, and their bytes.
    std::uint64_t received = 0;
    std::uint64_t receivedBytes = 0;
    // Datagrams the system took for sending, and their bytes.
    std::uint64_t sent = 0;
    std::uint64_t sentBytes = 0;
    // Read but not recorded: empty, or longer than a record holds.
    std::uint64_t notShown = 0;
    // Lost before they were read: all of them, those the system dropped
    // from the socket's queue, and those Wirelark read but had no room for.
    std::uint64_t lost = 0;
    std::uint64_t lostInQueue = 0;
    std::uint64_t lostInRing = 0;
    // Whether the system counts the datagrams it drops from the socket's
    // queue at all; where it does not, lost and lostInQueue leave them out.
    bool lostCounted = true;

    bool operator==(const TrafficCounters&) const = default;
};
