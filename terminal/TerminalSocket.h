#pragma once

#include "core/Ipv4Endpoint.h"
#include "packetlog/PacketRecord.h"
#include "platform/DatagramSocket.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>

// The terminal's UDP endpoint: bound to the local port on every local IPv4
// address, broadcast allowed. Every datagram of 1 to 2048 bytes that arrives
// becomes a received record, handed to the receive handler.
class TerminalSocket {
public:
    // The longest datagram that becomes a record.
    static constexpr std::size_t LongestShownDatagram = 2048;
    // Asked of the system for the receive queue, so that a burst is not lost
    // before it is read.
    static constexpr int ReceiveQueueBytes = 8 * 1024 * 1024;
    // Datagrams read for one read notification before other events run.
    static constexpr int DatagramsPerNotification = 64;

    using ReceiveHandler = std::function<void(std::unique_ptr<PacketRecord> record)>;
    using CreateResult = std::variant<std::unique_ptr<TerminalSocket>, QString>;

    // Binds localPort modulo 65536 (0: the system picks). The records carry
    // localPort as given. Gives the socket, or why it could not listen.
    static CreateResult Create(std::int32_t localPort, ReceiveHandler handler);

    // The port actually bound (the system's pick when asked for port 0).
    std::uint16_t boundPort() const { return socket_->localPort(); }

    // Sends one datagram. Nothing when the system took it, else why not.
    std::optional<QString> SendTo(std::span<const std::uint8_t> payload, const Ipv4Endpoint& destination);

private:
    TerminalSocket(std::int32_t localPort, ReceiveHandler handler);
    void OnReceive(const Datagram& datagram);

    std::int32_t localPort_;
    ReceiveHandler handler_;
    std::unique_ptr<DatagramSocket> socket_;
};
