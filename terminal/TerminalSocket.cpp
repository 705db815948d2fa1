/*
 * Turns the datagrams of a bound UDP socket into packet records. Create makes the object first and
 * binds second, and gives either the finished object or a text saying why binding failed. Arriving
 * data runs from the socket's callback through OnReceive to the handler, while SendTo passes
 * straight down and hands an error back as text.
 */
#include "terminal/TerminalSocket.h"

#include <cerrno>

namespace {

// The lowest port an unprivileged program may bind.
constexpr std::uint16_t FirstUnprivilegedPort = 1024;

QString BindFailureReason(const SocketError& error, std::uint16_t port) {
    switch (error.code) {
    case EADDRINUSE:
        return QStringLiteral("port %1 is in use by another program").arg(port);
    case EACCES:
        // Port 0 lets the system pick, so a refusal there is not put down to a low number. Port 80
        // gives the privileges text, port 5000 the general one below.
        if (port != 0 && port < FirstUnprivilegedPort) {
            return QStringLiteral("ports below 1024 need administrator privileges");
        }
        return QStringLiteral("permission denied for port %1").arg(port);
    default:
        return error.reason;
    }
}

}  // namespace

TerminalSocket::CreateResult TerminalSocket::Create(std::int32_t localPort, ReceiveHandler handler) {
    std::unique_ptr<TerminalSocket> terminalSocket(new TerminalSocket(localPort, std::move(handler)));
    // The port number is taken modulo 65536.
    const auto port = static_cast<std::uint16_t>(localPort);
    DatagramSocket::Options options;
    options.readsPerNotification = DatagramsPerNotification;
    options.receiveQueueBytes = ReceiveQueueBytes;
    // The callback holds a raw pointer to the heap object, which keeps its address when the
    // unique_ptr is moved out to the caller.
    auto bound = DatagramSocket::Bind(
        port, [socket = terminalSocket.get()](const Datagram& datagram) { socket->OnReceive(datagram); }, options);
    if (const auto* error = std::get_if<SocketError>(&bound)) {
        return BindFailureReason(*error, port);
    }
    terminalSocket->socket_ = std::move(std::get<std::unique_ptr<DatagramSocket>>(bound));
    return terminalSocket;
}

TerminalSocket::TerminalSocket(std::int32_t localPort, ReceiveHandler handler)
    : localPort_(localPort), handler_(std::move(handler)) {}

std::optional<QString> TerminalSocket::SendTo(std::span<const std::uint8_t> payload,
                                              const Ipv4Endpoint& destination) {
    if (const auto error = socket_->SendTo(payload, destination)) {
        return error->reason;
    }
    return std::nullopt;
}

void TerminalSocket::OnReceive(const Datagram& datagram) {
    // Empty and over-long datagrams are read whole and dropped.
    if (datagram.bytes.empty() || datagram.bytes.size() > LongestShownDatagram) {
        return;
    }
    handler_(std::make_unique<PacketRecord>(datagram.bytes, datagram.sender, localPort_, Rx));
}
