#pragma once

#include <cstdint>
#include <string>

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
    // Dropped by the system from the socket's queue before they were read.
    std::uint64_t lost = 0;

    bool operator==(const TrafficCounters&) const = default;
};

// "12 received, 3 sent, 1 not shown, 0 lost"
std::string CountersText(const TrafficCounters& counters);
// "12 received, 1 not shown, 0 lost": what a listener without a send path
// reports.
std::string ReceiveCountersText(const TrafficCounters& counters);
