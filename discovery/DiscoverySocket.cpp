#include "discovery/DiscoverySocket.h"

#include "discovery/DeviceList.h"
#include "platform/DatagramSocket.h"
#include "platform/MessageBox.h"

#include <QUdpSocket>

#include <cstring>
#include <utility>

DiscoverySocket::DiscoverySocket(QWidget* owner, ReplyHandler handler, const Endpoints& endpoints)
    : handler(std::move(handler)),
      destination(endpoints.destination),
      destinationPort(endpoints.destinationPort) {
    BindResult result = Create(endpoints.firstLocalPort);
    if (result == BindResult::BindFailed) {
        result = Create(endpoints.secondLocalPort);
    }
    if (result == BindResult::Bound) {
        connect(socket.get(), &QUdpSocket::readyRead, this, &DiscoverySocket::OnReceive);
        return;
    }
    // No socket at all from here on, so that a send cannot bind one on a
    // port of the system's choosing.
    socket.reset();
    ShowMessageBox(owner, QStringLiteral("Unable to Bind socket, is Reloom already open?"));
}

DiscoverySocket::~DiscoverySocket() = default;

BindResult DiscoverySocket::Create(quint16 port) {
    // Without address sharing, a port that another socket holds fails to
    // bind even when that socket allows sharing, so the second port is tried.
    socket = std::make_unique<QUdpSocket>();
    return BindBroadcastSocket(*socket, port);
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
    const auto read = ReadOneDatagram(*socket, std::span(reinterpret_cast<char*>(buffer.data()), buffer.size()));
    if (!read || read->size <= 0) {
        return;
    }
    // The socket layer gives the first octet in the most significant byte.
    const Ipv4Address senderAddress = Ipv4Address::FromHostOrder(read->sender.toIPv4Address());
    const auto datagram = WireFormat::ApplyLoopbackRule(
        std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(read->size)), senderAddress);
    if (datagram) {
        handler(datagram->bytes, datagram->sender);
    }
}
