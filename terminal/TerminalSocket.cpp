#include "terminal/TerminalSocket.h"

#include "packetlog/PacketRecord.h"
#include "platform/DatagramSocket.h"
#include "terminal/TerminalDialog.h"

#include <sys/socket.h>

#include <QHostAddress>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

QString BindFailureReason(const QUdpSocket& socket, std::uint16_t port) {
    switch (socket.error()) {
    case QAbstractSocket::AddressInUseError:
        return QStringLiteral("port %1 is in use by another program").arg(port);
    case QAbstractSocket::SocketAccessError:
        if (port != 0 && port < 1024) {
            return QStringLiteral("ports below 1024 need administrator privileges");
        }
        return QStringLiteral("permission denied for port %1").arg(port);
    default:
        return socket.errorString();
    }
}

}  // namespace

TerminalSocket::TerminalSocket(TerminalDialog* owner) : owner_(owner) {
    // The port number is taken modulo 65536.
    const auto port = static_cast<std::uint16_t>(owner_->localPort());
    switch (BindBroadcastSocket(socket_, port)) {
    case BindResult::Bound:
        break;
    case BindResult::BindFailed:
        failureReason_ = BindFailureReason(socket_, port);
        socket_.close();
        return;
    case BindResult::BroadcastRefused:
        failureReason_ = QStringLiteral("broadcast refused: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        socket_.close();
        return;
    }
    // A larger queue where the system allows it; beyond the user's limit only
    // a privileged process may go, and a refusal leaves the default.
    const int queueBytes = ReceiveQueueBytes;
    const int descriptor = static_cast<int>(socket_.socketDescriptor());
    if (::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUFFORCE, &queueBytes, sizeof queueBytes) != 0) {
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &queueBytes, sizeof queueBytes);
    }
    listening_ = true;
    connect(&socket_, &QUdpSocket::readyRead, this, &TerminalSocket::OnReadyRead);
}

TerminalSocket::~TerminalSocket() {
    socket_.close();
}

std::uint16_t TerminalSocket::boundPort() const {
    return listening_ ? socket_.localPort() : 0;
}

bool TerminalSocket::SendTo(std::span<const std::uint8_t> payload, const Ipv4Endpoint& destination) {
    if (!listening_) {
        lastSendError_ = QStringLiteral("not listening on any port");
        return false;
    }
    const QHostAddress address(destination.address.ToHostOrder());
    const qint64 sent = socket_.writeDatagram(reinterpret_cast<const char*>(payload.data()),
                                              static_cast<qint64>(payload.size()), address, destination.port);
    if (sent < 0) {
        lastSendError_ = socket_.errorString();
        return false;
    }
    lastSendError_.clear();
    return true;
}

void TerminalSocket::OnReadyRead() {
    // Each call of OnReceive still reads one datagram; while more are
    // waiting, a bounded number follow at once instead of one event-loop
    // round each, so timers and input still run in between.
    for (int count = 0; count < DatagramsPerNotification && ReceiveOne(); ++count) {
    }
}

void TerminalSocket::OnReceive() {
    ReceiveOne();
}

bool TerminalSocket::ReceiveOne() {
    char buffer[ReceiveBufferSize];
    const auto read = ReadOneDatagram(socket_, buffer);
    if (!read) {
        return false;
    }
    if (read->size <= 0 || owner_->history().rebuildInProgress()) {
        return true;
    }
    const Ipv4Endpoint peer{Ipv4Address::FromHostOrder(read->sender.toIPv4Address()), read->senderPort};
    owner_->AddPacket(std::make_unique<PacketRecord>(
        std::span(reinterpret_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(read->size)), peer,
        owner_->localPort(), Rx));
    return true;
}
