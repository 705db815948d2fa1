#pragma once

#include "core/base/DatagramRing.h"
#include "ui/system/DatagramAnswerer.h"
#include "ui/system/DatagramSender.h"
#include "ui/system/SocketDescriptor.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class ReadBatch;

// A thread of a socket's own that reads all it receives: it waits in the
// system for the next datagram, reads each whole with its sender and whatever
// the socket asked the system to tell, and writes it into the ring. It never
// waits for the thread that takes them from the ring; when the ring is full,
// the ring counts the loss and the thread reads on. When the ring says the
// taker is to be woken, it calls wake, on its own thread.
//
// Given an answerer, it answers each datagram as it reads it, from the same
// socket, before it wakes the taker, and waits precisely for the answers
// that wait for their delay; what the answerer did follows each request in
// the ring.
//
// The ring is all it shares with the rest of the program, besides the
// socket, which it reads from and sends on through the sender, and the
// answerer, which it alone calls while it runs.
class ReceiveThread : private DatagramAnswerer::Thread {
public:
    using Wake = std::function<void()>;

    // What an answerer told as the thread ended, kept until the socket hands
    // it on.
    struct EndedReply {
        std::string rule;
        RuleReply reply;
        Ipv4Endpoint peer;
    };

    // descriptor is a socket bound to localPort; it stays open until the
    // thread has ended. answerer may be nothing.
    ReceiveThread(SocketDescriptor descriptor, std::uint16_t localPort, DatagramRing& ring, DatagramSender& sender,
                  std::shared_ptr<DatagramAnswerer> answerer, Wake wake);
    // Stops it.
    ~ReceiveThread();

    ReceiveThread(const ReceiveThread&) = delete;
    ReceiveThread& operator=(const ReceiveThread&) = delete;

    // Reads every datagram the system queued for the socket until now, and
    // none that arrives later, into the ring, answers them, and ends. The
    // socket takes no datagram afterwards: it is to be closed, and still
    // sends. Returns once the thread ended.
    void Finish();
    // Ends once the datagrams already read are in the ring; those still
    // waiting in the system stay there. Returns once the thread ended.
    void Stop();
    // Reads nothing more: returns once the thread reads no more. It sends
    // the answers that wait for their delay, each when it is due, and ends
    // when none is left, waking the taker.
    void StopReading();
    // The system's error when the thread could not be made to wait for the
    // socket, and did not start; 0 when it runs.
    int startError() const { return startError_; }
    // Whether the thread has ended; what it wrote is then all published.
    bool ended() const { return phase_.load(std::memory_order_acquire) == Phase::Ended; }
    // Waits for a thread that has ended, so that what it left may be read.
    void Join();
    // Whether the thread holds datagrams it took from the system and has not
    // yet handed on through the ring: with the system's queue and the ring,
    // the third place a datagram received until now can be. Once this says
    // no, what it held is published.
    bool holding() const { return holding_.load(std::memory_order_seq_cst); }

    // Once it has ended: what the answerer told of the answers that ended
    // unsent, taken once.
    std::vector<EndedReply> TakeEndedReplies() { return std::move(ended_); }
    // Once it has ended: the system's count of the socket's dropped
    // datagrams at the moment it stopped taking any, when it could stop it.
    std::optional<std::uint32_t> dropsWhenSealed() const { return dropsWhenSealed_; }

private:
    enum class Ending { No, StopReading, Finish, Stop };
    enum class Phase { Reading, Lingering, Ended };

    // A ring that stayed empty this long, with no datagram read, gives its
    // arena's pages back.
    static constexpr std::int64_t GiveBackAfterIdleNs = 250'000'000;
    // Datagrams one turn of reads takes at most: under a flood a batch for
    // the ring at once; under steady traffic the turn ends with the first.
    static constexpr int BatchSize = 32;
    // On Windows a wait returns at least this often, so that the thread
    // learns that it is to end even if the wake (Interrupt) never reached
    // it; Linux's waits watch the wake itself.
    static constexpr int WakeBackstopMs = 250;

    // The loop every system shares: turns of reads until told to end.
    void Run();
    // One turn of the system's reads, which waits for the first datagram
    // (until due, when an answer is due then) unless finishing, and keeps
    // each datagram it read: how many, or -1 with error set to the system's
    // code (0 when nothing waited, or the wait ran out or was woken).
    int ReadTurn(bool finishing, std::optional<std::int64_t> due, int& error);
    // Writes one datagram read into the ring, and answers it.
    void Keep(const Datagram& datagram);
    // Once reading stopped: sends the answers that wait, each when due,
    // until none is left or the thread is to end at once.
    void Linger();
    // Waits, reading nothing, until due or until woken.
    void Rest(std::int64_t due);
    // Takes no datagram from anyone from now on, so that what the system
    // queued for the socket so far is all that is left to read, and keeps
    // sending; false when the system cannot.
    bool Seal();
    // Makes a thread that waits in the system return.
    void Interrupt();
    // Tells the thread how to end, wakes it and waits until it has.
    void End(Ending ending);
    void Publish();
    // Returns the pages of bytes to the system, as far as they lie wholly
    // inside; what they held is gone.
    static void GiveBackPages(std::uint8_t* bytes, std::size_t size);
    // When the system received a datagram, on the clock of NowNanoseconds.
    std::int64_t ArrivedNanoseconds(const Datagram& datagram);

    // DatagramAnswerer::Thread, on the thread.
    std::int64_t NowNanoseconds() override;
    std::uint16_t localPort() const override { return localPort_; }
    SentDatagram Send(std::span<const std::uint8_t> bytes, const Ipv4Endpoint& to) override;
    bool Fits(const Datagram& note) override;
    void Note(const Datagram& note) override;

    SocketDescriptor descriptor_;
#ifdef _WIN32
    // The event Winsock sets when a datagram waits, and Interrupt sets to
    // end a wait.
    void* readable_ = nullptr;
#else
    // An event counter Interrupt counts up, to end a wait that reads nothing.
    int interruptDescriptor_ = -1;
#endif
    std::uint16_t localPort_;
    DatagramRing& ring_;
    DatagramSender& sender_;
    std::shared_ptr<DatagramAnswerer> answerer_;
    Wake wake_;
    // Read into by the thread alone.
    std::unique_ptr<ReadBatch> batch_;
    // The datagrams written into the ring so far.
    std::uint64_t handedOn_ = 0;
    // Since when the thread read nothing, on the clock of NowNanoseconds;
    // the give-back of a ring that still held datagrams counts it anew.
    std::int64_t quietSince_ = 0;
    // While finishing on a socket that could not be sealed: when the finish
    // began, and whether a datagram stamped after it was read.
    std::optional<std::int64_t> finishBegan_;
    bool pastFinish_ = false;
    // Written by the thread, read once it has ended.
    std::vector<EndedReply> ended_;
    std::optional<std::uint32_t> dropsWhenSealed_;
    std::atomic<Ending> ending_{Ending::No};
    std::atomic<Phase> phase_{Phase::Reading};
    // Set before each read that may take datagrams from the system, cleared
    // once what it took is published.
    std::atomic<bool> holding_{false};
    int startError_ = 0;
    std::thread thread_;
};
