#pragma once

#include "core/base/Ipv4Endpoint.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

// One datagram as the system handed it over. The bytes are valid only during
// the call that receives them.
struct Datagram {
    std::span<const std::uint8_t> bytes;
    Ipv4Endpoint sender;
    // The local address it was sent to and the interface it arrived by,
    // when the socket asked for them.
    std::optional<Ipv4Address> localAddress;
    int interfaceIndex = 0;
    // The system's count of datagrams this socket's queue dropped so far,
    // when the socket asked for it.
    std::optional<std::uint32_t> queueDrops;
    // When the system received it, in microseconds since the Unix epoch,
    // when the socket asked for it.
    std::optional<std::int64_t> timeMicroseconds;
};

// Why a socket could not be made: the system's error number and its text.
struct SocketError {
    int code = 0;
    QString reason;
};

// A UDP socket on every local IPv4 address that may send to broadcast
// addresses, reading on the event loop. It is the one place that talks to the
// system's datagram calls: one system call reads what waits, up to a batch of
// datagrams, each whole, together with its sender and whatever the socket
// asked the system to tell; the handler then runs once per datagram.
class DatagramSocket : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Datagrams read for one readiness notification before other events
        // run; further waiting datagrams bring further notifications.
        int readsPerNotification = 1;
        // Once the queue is read empty, the socket waits this long before it
        // listens for the next datagram, so that under steady traffic one
        // wake of the program reads several datagrams rather than each
        // waking it. 0 listens again at once.
        int pauseAfterEmptyMs = 0;
        // Asked of the system for the receive queue; 0 keeps its default.
        int receiveQueueBytes = 0;
        bool reportLocalAddress = false;
        bool reportQueueDrops = false;
        bool reportTime = false;
    };
    using ReceiveHandler = std::function<void(const Datagram&)>;
    using BindResult = std::variant<std::unique_ptr<DatagramSocket>, SocketError>;

    // Binds port (0: the system picks) without sharing it, so that a port
    // another socket holds fails to bind, and allows broadcasts.
    static BindResult Bind(std::uint16_t port, ReceiveHandler handler, const Options& options);
    ~DatagramSocket() override;

    DatagramSocket(const DatagramSocket&) = delete;
    DatagramSocket& operator=(const DatagramSocket&) = delete;

    std::uint16_t localPort() const { return localPort_; }
    // Bytes the system keeps for the receive queue (on Linux twice what was
    // asked, for its own bookkeeping).
    int receiveQueueBytes() const;
    // Changes Options::pauseAfterEmptyMs from the next pause on.
    void SetPauseAfterEmptyMs(int milliseconds);
    // The system's count of datagrams this socket's queue has dropped so
    // far, read now; nothing when the system does not tell.
    std::optional<std::uint32_t> QueueDrops() const;

    // Sends one datagram; nothing on success, else why the system refused.
    std::optional<SocketError> SendTo(std::span<const std::uint8_t> payload, const Ipv4Endpoint& destination);
    // Sends one datagram out of the given interface, from its address; the
    // way a broadcast reaches every network, not just the routed one.
    std::optional<SocketError> SendTo(std::span<const std::uint8_t> payload, const Ipv4Endpoint& destination,
                                      int interfaceIndex, Ipv4Address interfaceAddress);

    // Reads nothing more, from now on: waiting datagrams stay in the system's
    // queue. The rest of a batch already read is still handed on, so that
    // nothing taken from the system goes uncounted.
    void StopReading();

    static constexpr std::size_t LargestDatagram = LargestUdpPayload;

private:
    // What one read call may bring: the datagrams, their senders and their
    // ancillary data.
    struct ReadBatch;

    DatagramSocket(int descriptor, std::uint16_t localPort, ReceiveHandler handler, const Options& options);
    void OnReadable();
    // Reads at most limit waiting datagrams with one system call and hands
    // each to the handler; gives how many there were.
    int ReceiveBatch(int limit);

    int descriptor_;
    std::uint16_t localPort_;
    ReceiveHandler handler_;
    Options options_;
    std::unique_ptr<ReadBatch> batch_;
    QSocketNotifier notifier_;
    QTimer pause_;
    bool stopped_ = false;
};

// The system's text for an error number, in the locale's encoding.
QString SystemErrorText(int code);

// Whether the system lets the program make an IPv4 datagram socket at all.
bool SocketLayerAvailable();
