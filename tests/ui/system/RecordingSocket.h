#pragma once

#include "ui/system/DatagramSocket.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

// What a socket's handler was given, kept beyond the handler's call, where
// the datagram's bytes end.
struct ReceivedDatagram {
    std::vector<std::uint8_t> bytes;
    Ipv4Endpoint sender;
    std::optional<Ipv4Address> localAddress;
    std::optional<std::uint32_t> queueDrops;
};

// A socket bound to port (0: the system picks) whose handler keeps every
// datagram in received, which outlives it; nothing when it could not bind.
inline std::unique_ptr<DatagramSocket> BindRecording(std::uint16_t port, const DatagramSocket::Options& options,
                                                     std::vector<ReceivedDatagram>& received) {
    auto bound = DatagramSocket::Bind(
        port,
        [&received](const Datagram& datagram) {
            received.push_back({std::vector<std::uint8_t>(datagram.bytes.begin(), datagram.bytes.end()),
                                datagram.sender, datagram.localAddress, datagram.queueDrops});
        },
        options);
    auto* socket = std::get_if<std::unique_ptr<DatagramSocket>>(&bound);
    return socket != nullptr ? std::move(*socket) : nullptr;
}
