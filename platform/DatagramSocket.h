#pragma once

#include <QHostAddress>
#include <QUdpSocket>

#include <cstdint>
#include <optional>
#include <span>

// What both of the program's UDP endpoints need of a QUdpSocket.

enum class BindResult { Bound, BindFailed, BroadcastRefused };

// Binds port (0: the system picks) on every local IPv4 address and allows
// sending to broadcast addresses. The port is not shared: Qt's default on Unix
// may share it, and a port another socket holds must fail to bind. On
// BindFailed the socket's error() says why; on BroadcastRefused errno does.
BindResult BindBroadcastSocket(QUdpSocket& socket, quint16 port);

struct DatagramRead {
    // Bytes read into the buffer; 0 for an empty datagram or one longer than
    // the buffer, which is read whole and dropped, never cut short.
    qint64 size;
    QHostAddress sender;
    quint16 senderPort;
};

// Reads exactly one waiting datagram into buffer; nothing when none waits.
std::optional<DatagramRead> ReadOneDatagram(QUdpSocket& socket, std::span<char> buffer);
