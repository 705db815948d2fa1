#pragma once

#include "core/base/Ipv4Endpoint.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

// The simulator's UDP socket on the system's own calls: bound without
// sharing the port, so that a second program cannot share it and Wirelark
// falls back to its second port, as it does beside a module. Waiting for a
// datagram ends when a stop signal comes: SIGINT or SIGTERM, on Windows
// Ctrl+C or Ctrl+Break at the console.
class SimSocket {
public:
    struct Arrival {
        std::size_t size = 0;
        Ipv4Endpoint sender;
    };

    // Takes the stop signals from now on, instead of letting them end the
    // program.
    static void CatchStopSignals();
    // The stop signal that came ("SIGINT", "Ctrl+C", ...); nothing before one.
    static const char* StopSignalName();

    // The socket bound to local, or the system's reason why not.
    static std::variant<SimSocket, std::string> Bind(const Ipv4Endpoint& local);

    SimSocket(SimSocket&& other) noexcept;
    SimSocket& operator=(SimSocket&&) = delete;
    SimSocket(const SimSocket&) = delete;
    SimSocket& operator=(const SimSocket&) = delete;
    ~SimSocket();

    // The address and port bound (the port the system picked for port 0).
    const Ipv4Endpoint& local() const { return local_; }

    // Waits for the next datagram and reads it into buffer. Nothing when a
    // stop signal came, or when waiting failed: then error says why.
    std::optional<Arrival> Receive(std::span<std::uint8_t> buffer, std::string& error);
    // Nothing when the system took the datagram, else its reason.
    std::optional<std::string> SendTo(std::span<const std::uint8_t> payload, const Ipv4Endpoint& destination);

private:
    SimSocket(std::intptr_t handle, const Ipv4Endpoint& local) : handle_(handle), local_(local) {}

    // The system's socket; -1 once moved away.
    std::intptr_t handle_;
    Ipv4Endpoint local_;
};
