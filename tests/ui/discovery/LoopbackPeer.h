#pragma once

#include "WaitFor.h"
#include "core/discovery/WireFormat.h"
#include "ui/discovery/DiscoveryEndpoints.h"

#include <QHostAddress>
#include <QUdpSocket>

#include <algorithm>
#include <cstdint>
#include <vector>

// The far side of the Find dialog in tests: a UDP socket on a loopback address
// (127.0.0.1 plays a relay, 127.0.0.2 a module heard directly) on a port the
// system picks. It keeps every datagram it receives and sends only to
// 127.0.0.1.
class LoopbackPeer {
public:
    using Bytes = std::vector<std::uint8_t>;

    explicit LoopbackPeer(const char* address = "127.0.0.1") {
        bound = socket.bind(QHostAddress(QString::fromLatin1(address)), 0, QAbstractSocket::DontShareAddress);
        QObject::connect(&socket, &QUdpSocket::readyRead, &socket, [this] {
            while (socket.hasPendingDatagrams()) {
                Bytes datagram(static_cast<std::size_t>(std::max<qint64>(socket.pendingDatagramSize(), 0)));
                socket.readDatagram(reinterpret_cast<char*>(datagram.data()), static_cast<qint64>(datagram.size()));
                received.push_back(std::move(datagram));
            }
        });
    }

    quint16 port() const { return socket.localPort(); }

    // Endpoints that send every query to this peer and listen on the given
    // ports (0: the system picks).
    DiscoveryEndpoints QueriesToThis(quint16 first = 0, quint16 second = 0) const {
        return DiscoveryEndpoints{{Ipv4Address::Loopback(), port()}, first, second, BroadcastInterfaces};
    }

    void SendTo(quint16 port, const Bytes& datagram) {
        socket.writeDatagram(reinterpret_cast<const char*>(datagram.data()), static_cast<qint64>(datagram.size()),
                             QHostAddress(QHostAddress::LocalHost), port);
    }

    // A reply handed over the relay way: the module's address appended.
    void RelayTo(quint16 port, Bytes reply, Ipv4Address module) {
        const auto octets = module.octets();
        reply.insert(reply.end(), octets.begin(), octets.end());
        SendTo(port, reply);
    }

    // Sends a datagram to this peer and waits until it arrives: by then
    // every datagram sent to the peer before it has arrived too. Gives
    // false when it did not arrive in time.
    bool Settle(int timeoutMs) {
        const Bytes marker{'m', 'a', 'r', 'k'};
        const auto markers = [&] { return std::count(received.begin(), received.end(), marker); };
        const auto before = markers();
        SendTo(port(), marker);
        return WaitFor([&] { return markers() > before; }, timeoutMs);
    }

    int CountDiscoveryQueries() const {
        int count = 0;
        for (const Bytes& datagram : received) {
            count += WireFormat::IsDiscoveryQuery(datagram) ? 1 : 0;
        }
        return count;
    }

    int CountKnownDevicesQueries() const {
        int count = 0;
        for (const Bytes& datagram : received) {
            count += WireFormat::ParseKnownDevicesQuery(datagram) ? 1 : 0;
        }
        return count;
    }

    QUdpSocket socket;
    bool bound = false;
    std::vector<Bytes> received;
};
