#pragma once

#include "discovery/WireFormat.h"
#include "platform/DatagramSocket.h"

#include <QHostAddress>
#include <QObject>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

class DeviceList;
class QWidget;

// The Find dialog's datagram endpoint: binds its port for the replies, sends
// both discovery queries and hands every received datagram to its owner, after
// the loopback rule.
class DiscoverySocket : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 DiscoveryPort = 24817;
    static constexpr quint16 FallbackPort = 24818;
    // A datagram longer than this is dropped; the longest reply a module
    // sends fits.
    static constexpr std::size_t ReceiveBufferSize = 1024;

    // Where the queries go and which local ports to try. The defaults are the
    // program's; tests give 127.0.0.1 and ports the system picks (0).
    struct Endpoints {
        QHostAddress destination = QHostAddress(QHostAddress::Broadcast);
        quint16 destinationPort = DiscoveryPort;
        quint16 firstLocalPort = DiscoveryPort;
        quint16 secondLocalPort = FallbackPort;
    };

    // A received datagram, the loopback rule applied, with its sender in
    // network order.
    using ReplyHandler =
        std::function<void(std::span<const std::uint8_t> datagram, Ipv4Address senderAddress)>;

    // Binds the first local port, else the second, and allows broadcasts.
    // Never fails outwardly: on failure it shows "Unable to Bind socket, is
    // Reloom already open?" over owner and stays in place, sending and
    // receiving nothing.
    DiscoverySocket(QWidget* owner, ReplyHandler handler, const Endpoints& endpoints);
    ~DiscoverySocket() override;

    void SendQuery();
    void SendKnownDevices(const DeviceList& devices);

    // Reads one datagram; further waiting datagrams bring further calls.
    void OnReceive();

    bool isBound() const { return socket != nullptr; }
    // The bound local port, 0 when binding failed.
    quint16 localPort() const;
    // The socket itself, for tests that wait on it; nullptr when unbound.
    QUdpSocket* udpSocket() const { return socket.get(); }

private:
    BindResult Create(quint16 port);
    void Send(std::span<const std::uint8_t> datagram);

    ReplyHandler handler;
    QHostAddress destination;
    quint16 destinationPort;
    std::unique_ptr<QUdpSocket> socket;
    std::array<std::uint8_t, ReceiveBufferSize> buffer{};
};
