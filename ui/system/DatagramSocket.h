#pragma once

#include "core/base/Datagram.h"
#include "core/base/Ipv4Endpoint.h"
#include "ui/system/DatagramAnswerer.h"
#include "ui/system/DatagramSender.h"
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
// the ring is half full. Given an answerer too, the reader thread answers
// what it reads as it reads it; the handler then gets, behind each request,
// what the answerer did (Datagram::reply).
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
        // The time of each send from the system's transmit stamp, where it
        // gives one.
        bool reportSendTime = false;
        // Answers on the reader thread; needs a ring.
        std::shared_ptr<DatagramAnswerer> answerer;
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
    // far, read now; nothing when the system does not tell. Those it turned
    // away once the socket stopped taking any, as it closed, are no loss:
    // they came after the end.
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
    // What a change of a group's membership does.
    enum class Membership : std::uint8_t { Join, Leave };
    // Joins (or leaves) group on the interface of the given index: from any
    // sender, or given a source, from that sender alone (each source of a
    // group is a membership of its own). The socket's bound address stays
    // as it is. Nothing on success, else the system's reason.
    std::optional<SocketError> ChangeMembership(Membership change, Ipv4Address group, int interfaceIndex,
                                                std::optional<Ipv4Address> source = std::nullopt);
    // How datagrams to a group leave the socket: by the interface of that
    // index (0: the system's route), with that time to live, and whether
    // this machine's own members of the group receive them too.
    struct MulticastSending {
        int interfaceIndex = 0;
        int timeToLive = 1;
        bool loop = true;
    };
    // Nothing on success, else the system's reason for the first option it
    // refused.
    std::optional<SocketError> SetMulticastSending(const MulticastSending& sending);
    // When the last send that the system took went, in microseconds since
    // the Unix epoch: its transmit stamp when asked for and given, else the
    // clock read just before it. Sends of the event loop alone; 0 before the
    // first.
    std::int64_t lastSentTimeMicroseconds() const { return lastSentTime_; }

    // Reads nothing more, from now on: waiting datagrams stay in the system's
    // queue. What was already read is still handed on, so that nothing taken
    // from the system goes uncounted; answers that wait for their delay still
    // go, each when due. readingEnded follows once all is handed on.
    void StopReading();
    // Reads what the system queued for the socket until now, and nothing
    // that comes later, answers it, and hands every datagram read on before
    // it returns, and then what the answers still waiting for their delay
    // became (RuleReply::Outcome::Ended). Nothing is read afterwards; the
    // socket is only to be destroyed.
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
    // whether more that arrived until now is still to come: the system
    // holds datagrams that the reader thread has not read yet, or the thread
    // has read some and not yet put them into the ring, as when a busy
    // machine does not run it.
    bool TakeGathered();
    // Whether the system holds a datagram for the socket that is not read
    // yet.
    bool DatagramsWaiting() const;

    static constexpr std::size_t LargestDatagram = LargestUdpPayload;
    // How often the event loop takes what the reader thread gathered, at
    // most: once a frame.
    static constexpr int FrameMs = 16;

signals:
    // After StopReading or Close: everything read and every answer the
    // reader thread sent or gave up has been handed on; nothing more comes.
    void readingEnded();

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

    // The system's count of the socket's dropped datagrams, those it turned
    // away once the socket stopped taking any included.
    std::optional<std::uint32_t> DropsCounted() const;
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
    // The reader thread has ended: hands on all it left.
    void TakeLast();
    // Nothing when the system took the send, whose time is kept; else why not.
    std::optional<SocketError> Refusal(const SentDatagram& sent);

    SocketDescriptor descriptor_;
    std::unique_ptr<DatagramSender> sender_;
    std::int64_t lastSentTime_ = 0;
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
    bool reportsSendTime_ = false;
    // The system's drop count when the socket stopped taking datagrams.
    std::optional<std::uint32_t> dropsWhenSealed_;
    // readingEnded was emitted, or is not to be.
    bool readingEnded_ = false;
};

// The system's text for an error number, in the locale's encoding.
QString SystemErrorText(int code);

// Whether the system lets the program make an IPv4 datagram socket at all.
bool SocketLayerAvailable();
