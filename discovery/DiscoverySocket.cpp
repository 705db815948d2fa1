#include "discovery/DiscoverySocket.h"

#include "discovery/DeviceList.h"
#include "platform/MessageBox.h"

#include <QUdpSocket>

#include <sys/socket.h>

#include <cstring>
#include <utility>

DiscoverySocket::DiscoverySocket(QWidget* owner, ReplyHandler handler, const Endpoints& endpoints)
    : handler(std::move(handler)),
      destination(endpoints.destination),
      destinationPort(endpoints.destinationPort) {
    if ((Create(endpoints.firstLocalPort) || Create(endpoints.secondLocalPort)) && EnableBroadcast()) {
        connect(socket.get(), &QUdpSocket::readyRead, this, &DiscoverySocket::OnReceive);
        return;
    }
    // No socket at all from here on, so that a send cannot bind one on a
    // port of the system's choosing.
    socket.reset();
    ShowMessageBox(owner, QStringLiteral("Unable to Bind socket, is Reloom already open?"));
}

DiscoverySocket::~DiscoverySocket() = default;

bool DiscoverySocket::Create(quint16 port) {
    // Without address sharing, a port that another socket holds fails to
    // bind even when that socket allows sharing, so the second port is tried.
    socket = std::make_unique<QUdpSocket>();
    return socket->bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress);
}

bool DiscoverySocket::EnableBroadcast() {
    const int enable = 1;
    return setsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_BROADCAST, &enable,
                      sizeof enable) == 0;
}

quint16 DiscoverySocket::localPort() const {
    return socket ? socket->localPort() : 0;
}

void DiscoverySocket::SendQuery() {
    const auto query = WireFormat::BuildDiscoveryQuery();
    Send(query);
}

void DiscoverySocket::SendKnownDevices(const DeviceList& devices) {
    const auto query = devices.KnownDevicesQuery();
    Send(query);
}

void DiscoverySocket::Send(std::span<const std::uint8_t> datagram) {
    // Send results are not looked at: a lost query is made up for by the next.
    if (socket) {
        socket->writeDatagram(reinterpret_cast<const char*>(datagram.data()), static_cast<qint64>(datagram.size()),
                              destination, destinationPort);
    }
}

void DiscoverySocket::OnReceive() {
    if (!socket) {
        return;
    }
    // A datagram longer than the buffer is read whole and dropped, never cut
    // short.
    const qint64 pending = socket->pendingDatagramSize();
    if (pending < 0) {
        return;
    }
    if (static_cast<std::size_t>(pending) > buffer.size()) {
        socket->readDatagram(nullptr, 0);
        return;
    }
    QHostAddress sender;
    const qint64 received = socket->readDatagram(reinterpret_cast<char*>(buffer.data()),
                                                 static_cast<qint64>(buffer.size()), &sender);
    if (received <= 0) {
        return;
    }
    const quint32 senderHostOrder = sender.toIPv4Address();
    const WireFormat::NetworkAddress senderAddress = WireFormat::AddressFromOctets(
        static_cast<std::uint8_t>(senderHostOrder >> 24), static_cast<std::uint8_t>(senderHostOrder >> 16),
        static_cast<std::uint8_t>(senderHostOrder >> 8), static_cast<std::uint8_t>(senderHostOrder));
    const auto datagram = WireFormat::ApplyLoopbackRule(
        std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(received)), senderAddress);
    if (datagram) {
        handler(datagram->bytes, datagram->sender);
    }
}
