#pragma once

#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <atomic>
#include <future>
#include <thread>

// A device that answers at once: every datagram back to its sender as it
// comes, from a thread of its own on 127.0.0.1, so that the answer does not
// wait for the test's event loop, as a board's firmware would not.
class UdpEcho {
public:
    UdpEcho() {
        std::promise<quint16> bound;
        std::future<quint16> port = bound.get_future();
        thread_ = std::thread([this, &bound] {
            // The socket lives and dies in the thread that uses it.
            QUdpSocket socket;
            socket.bind(QHostAddress(QHostAddress::LocalHost), 0);
            bound.set_value(socket.localPort());
            while (!stop_) {
                // Wakes now and then to see whether to stop.
                if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(20)) {
                    continue;
                }
                const QNetworkDatagram datagram = socket.receiveDatagram();
                socket.writeDatagram(datagram.data(), datagram.senderAddress(),
                                     static_cast<quint16>(datagram.senderPort()));
            }
        });
        port_ = port.get();
    }

    ~UdpEcho() {
        stop_ = true;
        thread_.join();
    }

    UdpEcho(const UdpEcho&) = delete;
    UdpEcho& operator=(const UdpEcho&) = delete;

    quint16 port() const { return port_; }

private:
    std::atomic<bool> stop_ = false;
    quint16 port_ = 0;
    std::thread thread_;
};
