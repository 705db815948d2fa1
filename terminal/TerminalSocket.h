#pragma once

#include <QObject>
#include <QString>
#include <QUdpSocket>

#include "core/Ipv4Endpoint.h"

#include <cstdint>
#include <span>

class TerminalDialog;

// The terminal's UDP endpoint: bound to the owner's local port on every local
// IPv4 address, broadcast allowed. Every datagram that arrives becomes a
// received record in the owner's history.
class TerminalSocket : public QObject {
    Q_OBJECT
public:
    // The receive buffer of one datagram.
    static constexpr int ReceiveBufferSize = 2048;

    // Binds the owner's current local port. When that fails the socket stays
    // closed: isListening() is false and failureReason() says why.
    explicit TerminalSocket(TerminalDialog* owner);
    ~TerminalSocket() override;

    bool isListening() const { return listening_; }
    // The port actually bound (the system's pick when asked for port 0).
    std::uint16_t boundPort() const;
    QString failureReason() const { return failureReason_; }

    // Sends one datagram. Returns true when the system took it; otherwise
    // lastSendError() says why.
    bool SendTo(std::span<const std::uint8_t> payload, const Ipv4Endpoint& destination);
    QString lastSendError() const { return lastSendError_; }

    // Reads exactly one datagram and hands it to the owner.
    void OnReceive();

    // Asked of the system for the kernel's receive queue, so that a burst is
    // not lost before it is read.
    static constexpr int ReceiveQueueBytes = 8 * 1024 * 1024;
    // Datagrams read for one read notification before other events run.
    static constexpr int DatagramsPerNotification = 64;

private:
    void OnReadyRead();
    // Reads one datagram if one is waiting; false when none was.
    bool ReceiveOne();

    TerminalDialog* owner_;
    QUdpSocket socket_;
    bool listening_ = false;
    QString failureReason_;
    QString lastSendError_;
};
