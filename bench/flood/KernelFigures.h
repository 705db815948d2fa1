#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

// A UDP socket as the kernel's socket table shows it to any process.
struct UdpSocketFigures {
    // The user that made it.
    uid_t owner = 0;
    // The receive queue's ceiling in bytes, as SO_RCVBUF reads it back (the
    // system keeps twice what was asked, for its own bookkeeping).
    std::uint32_t receiveQueueBytes = 0;
    // Bytes waiting in the queue now.
    std::uint32_t queuedBytes = 0;
    // Datagrams the queue dropped since the socket was made; it wraps.
    std::uint32_t drops = 0;
};

// The IPv4 UDP socket bound to the local port, from the kernel's socket
// diagnostics; nothing when there is none.
std::optional<UdpSocketFigures> FindUdpSocket(int port);

// What the kernel counts for a process and all its threads.
struct ProcessFigures {
    // Time on a CPU of the threads alive now, to the nanosecond.
    double cpuSeconds = 0;
    // The same as the process's user and system times count it, in clock
    // ticks, threads that ended included: a check on the figure above.
    double tickCpuSeconds = 0;
    double residentBytes = 0;
    // The most it was ever resident (VmHWM).
    double peakResidentBytes = 0;
    uid_t user = 0;
};

ProcessFigures ReadProcess(pid_t pid);

// A number from a file of /proc/sys, or nothing.
std::optional<std::int64_t> ReadSystemNumber(const std::string& path);
// The load averages of 1, 5 and 15 minutes, as /proc/loadavg has them.
std::string LoadAverages();
// The name of a user id, or the number.
std::string UserName(uid_t user);
