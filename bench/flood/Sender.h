#pragma once

#include <cstdint>
#include <string>

// What one flood sent: datagrams the system took, in how long.
struct FloodSent {
    std::int64_t sent = 0;
    double seconds = 0;
    double Rate() const { return seconds > 0 ? static_cast<double>(sent) / seconds : 0; }
    // Why the sender stopped short, when it did.
    std::string failure;
};

// The sender's role, in a process of its own: sends count datagrams of size
// bytes to 127.0.0.1:port with sendmmsg, paced at rate a second (0: as fast as
// it can), and writes what it sent and in how long to standard output.
int RunSender(int port, int size, int rate, std::int64_t count);

// Starts a sender process and waits for it.
FloodSent SendFlood(int port, int size, int rate, std::int64_t count);
