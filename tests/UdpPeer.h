#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>

// The far end of a test: a UDP socket on 127.0.0.1, on a port the system
// picks.
class UdpPeer {
public:
    UdpPeer() { socket.bind(QHostAddress(QHostAddress::LocalHost), 0); }

    // Whether the system took the datagram.
    bool SendTo(quint16 port, const QByteArray& payload) {
        return socket.writeDatagram(payload, QHostAddress(QHostAddress::LocalHost), port) == payload.size();
    }

    // Waits for one datagram; an invalid one when none came in time.
    QNetworkDatagram Receive(int timeoutMs = 5000) {
        if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(timeoutMs)) {
            return {};
        }
        return socket.receiveDatagram();
    }

    // Whether nothing arrives for a little while.
    bool NothingWaiting(int waitMs = 200) { return !socket.hasPendingDatagrams() && !socket.waitForReadyRead(waitMs); }

    quint16 port() const { return socket.localPort(); }

    QUdpSocket socket;
};
