#pragma once

#include "core/base/Datagram.h"
#include "core/base/Ipv4Endpoint.h"
#include "ui/system/SocketDescriptor.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#include <QTimer>
#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#endif

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

// Why a socket could not be made: the system's error number and its text.
struct SocketError {
    int code = 0;
    QString reason;
};

class DatagramRing;
class ReadBatch;
class ReceiveThread;

// A UDP socket on every local IPv4 address that may send to broadcast
// addresses. It is the one place that talks to the system's datagram calls:
// one system call reads what waits, up to a batch of datagrams, each whole,
// together with its sender and whatever the socket asked the system to tell;
// the handler then runs on the event loop once per datagram, in order.
//
// It reads on the event loop, or, given a ring, on a reader thread of its
// own (ReceiveThread) that never waits for the event loop: the event loop
// then takes what the thread gathered at most once a frame, and at once when
// the ring is half full.
class DatagramSocket : public QObject {
    Q_OBJECT
public:
    struct Options {
        // Datagrams read for one readiness notification before other events
        // run; further waiting datagrams bring further notifications.
        int readsPerNotification = 1;
        // Bytes of the ring a reader thread reads into; 0 reads on the event
        // loop instead.
        std::size_t ringBytes = 0;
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
    // The system's count of datagrams this socket's queue has dropped so
    // far, read now; nothing when the system does not tell.
    std::optional<std::uint32_t> QueueDrops() const;
    // Datagrams the reader thread read but found no room for in its ring.
    std::uint64_t RingLosses() const;
    // Whether the system counts the datagrams this socket's queue drops, as
    // asked by Options::reportQueueDrops; Windows keeps no such count.
    bool countsQueueDrops() const { return countsQueueDrops_; }

    // Sends one datagram; nothing on success, else why the system refused.
    std::optional<SocketError> SendTo(std::span<const std::uint8_t> payload, const Ipv4Endpoint& destination);
    // Sends one datagram out of the given interface, from its address; the
    // way a broadcast reaches every network, not just the routed one.
    std::optional<SocketError> SendTo(std::span<const std::uint8_t> payload, const Ipv4Endpoint& destination,
                                      int interfaceIndex, Ipv4Address interfaceAddress);

    // Reads nothing more, from now on: waiting datagrams stay in the system's
    // queue. What was already read is still handed on, so that nothing taken
    // from the system goes uncounted.
    void StopReading();
    // Reads what the system queued for the socket until now, and nothing
    // that comes later, and hands every datagram read on before it returns.
    // Nothing is read or sent afterwards; the socket is only to be destroyed.
    void Close();
    bool isClosed() const { return closed_; }
    // Prompt: the event loop takes each datagram the reader thread gathered
    // as soon as it is woken, not once a frame, for a handler that answers
    // and whose answers should not wait for the screen's pace.
    void SetPrompt(bool prompt) { prompt_ = prompt; }
    // Hands on, before it returns, every datagram that the socket has read
    // and not yet handed on (reading on the event loop: every one waiting
    // in the system's queue), for a handler that must judge by now what
    // arrived until now, such as an expected reply at its deadline. Gives
    // whether the system still holds datagrams that the reader thread has
    // not read yet, as when it waits for a busy machine to run it.
    bool TakeGathered();
    // Whether the system holds a datagram for the socket that is not read
    // yet.
    bool DatagramsWaiting() const;

    static constexpr std::size_t LargestDatagram = LargestUdpPayload;
    // How often the event loop takes what the reader thread gathered, at
    // most: once a frame.
    static constexpr int FrameMs = 16;

private:
#ifdef Q_OS_WIN
    // The reader thread wakes the event loop by setting a Windows event.
    using WakeNotifier = QWinEventNotifier;
    using WakeDescriptor = void*;
#else
    // The reader thread wakes the event loop through an event counter.
    using WakeNotifier = QSocketNotifier;
    using WakeDescriptor = int;
#endif

    // wakeDescriptor: the reader thread's wake, when reading on one.
    DatagramSocket(SocketDescriptor descriptor, WakeDescriptor wakeDescriptor, std::uint16_t localPort,
                   ReceiveHandler handler, const Options& options);
    // Datagrams one read takes at most on the event loop: a handful under
    // steady traffic, a batch under a flood.
    static constexpr int LargestBatch = 16;

    // The batch of a read on the event loop: a notification's share, up to
    // LargestBatch.
    int BatchSize() const;
    void OnReadable();
    // Reads at most limit waiting datagrams and hands each to the handler;
    // gives how many there were.
    int ReceiveBatch(int limit);
    // The system's own reading for ReceiveBatch, which never waits: how many
    // datagrams it read and handed on, or -1 with error set to the system's
    // code (0 when nothing waited).
    int ReadWaiting(int limit, int& error);
    // The reader thread's wake, on the event loop.
    void OnGathered();
    // Takes the wake, so that the next one wakes the event loop again.
    void AcknowledgeWake();
    // Hands on what the ring holds, for at most a share of a frame unless
    // all is asked for, and arranges when to take again.
    void TakeFromRing(bool all);

    SocketDescriptor descriptor_;
    std::uint16_t localPort_;
    ReceiveHandler handler_;
    Options options_;
    std::unique_ptr<ReadBatch> batch_;
    QSocketNotifier notifier_;
    bool stopped_ = false;
    bool closed_ = false;

    // Reading on a thread: the ring it fills, the thread, how it wakes the
    // event loop, and when the event loop takes from the ring.
    std::unique_ptr<DatagramRing> ring_;
    WakeDescriptor wakeDescriptor_{};
    std::unique_ptr<WakeNotifier> wakeNotifier_;
    std::unique_ptr<ReceiveThread> reader_;
    QTimer takeTimer_;
    QElapsedTimer sinceTaken_;
    bool taking_ = false;
    bool prompt_ = false;
    bool countsQueueDrops_ = false;
};

// The system's text for an error number, in the locale's encoding.
QString SystemErrorText(int code);

// Whether the system lets the program make an IPv4 datagram socket at all.
bool SocketLayerAvailable();
