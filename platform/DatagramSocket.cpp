#include "platform/DatagramSocket.h"

#include <sys/socket.h>

BindResult BindBroadcastSocket(QUdpSocket& socket, quint16 port) {
    if (!socket.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress)) {
        return BindResult::BindFailed;
    }
    const int enable = 1;
    if (::setsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_BROADCAST, &enable,
                     sizeof enable) != 0) {
        return BindResult::BroadcastRefused;
    }
    return BindResult::Bound;
}

std::optional<DatagramRead> ReadOneDatagram(QUdpSocket& socket, std::span<char> buffer) {
    const qint64 pending = socket.pendingDatagramSize();
    if (pending < 0) {
        return std::nullopt;
    }
    DatagramRead read{0, QHostAddress(), 0};
    if (pending == 0 || pending > static_cast<qint64>(buffer.size())) {
        socket.readDatagram(nullptr, 0, &read.sender, &read.senderPort);
        return read;
    }
    read.size = socket.readDatagram(buffer.data(), static_cast<qint64>(buffer.size()), &read.sender, &read.senderPort);
    return read;
}
