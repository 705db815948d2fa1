#pragma once

#include "core/base/DatagramRing.h"
#include "ui/system/SocketDescriptor.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

class ReadBatch;

// A thread of a socket's own that reads all it receives: it waits in the
// system for the next datagram, reads each whole with its sender and whatever
// the socket asked the system to tell, and writes it into the ring. It never
// waits for the thread that takes them from the ring; when the ring is full,
// the ring counts the loss and the thread reads on. When the ring says the
// taker is to be woken, it calls wake, on its own thread.
//
// The ring is all it shares with the rest of the program, besides the
// socket, which it only reads from.
class ReceiveThread {
public:
    using Wake = std::function<void()>;

    // descriptor is a socket bound to localPort; it stays open until the
    // thread has ended.
    ReceiveThread(SocketDescriptor descriptor, std::uint16_t localPort, DatagramRing& ring, Wake wake);
    // Stops it.
    ~ReceiveThread();

    ReceiveThread(const ReceiveThread&) = delete;
    ReceiveThread& operator=(const ReceiveThread&) = delete;

    // Reads every datagram the system queued for the socket until now, and
    // none that arrives later, into the ring, and ends. The socket takes no
    // datagram afterwards: it is to be closed. Returns once the thread ended.
    void Finish();
    // Ends once the datagrams already read are in the ring; those still
    // waiting in the system stay there. Returns once the thread ended.
    void Stop();

private:
    enum class Ending { No, Stop, Finish };

    // Datagrams one turn of reads takes at most: under a flood a batch for
    // the ring at once; under steady traffic the turn ends with the first.
    static constexpr int BatchSize = 32;
    // A waiting read returns at least this often, so that the thread learns
    // that it is to end even if the wake (Interrupt) never reached it.
    static constexpr int WakeBackstopMs = 250;

    // The loop every system shares: turns of reads until told to end.
    void Run();
    // One turn of the system's reads, which waits for the first datagram
    // unless finishing, and writes what it read into the ring: how many
    // datagrams, or -1 with error set to the system's code (0 when nothing
    // waited, or the wait ran out or was woken).
    int ReadTurn(bool finishing, int& error);
    // Lets the socket take datagrams from its own end only, and so no new
    // one while the thread finishes; false when the system refused.
    bool Seal();
    // Makes a thread that waits in the system for a datagram return.
    void Interrupt();
    // Tells the thread how to end, wakes it and waits until it has.
    void End(Ending ending);
    void Join();

    SocketDescriptor descriptor_;
#ifdef _WIN32
    // The event Winsock sets when a datagram waits, and Interrupt sets to
    // end a wait.
    void* readable_ = nullptr;
#endif
    std::uint16_t localPort_;
    DatagramRing& ring_;
    Wake wake_;
    // Read into by the thread alone.
    std::unique_ptr<ReadBatch> batch_;
    std::atomic<Ending> ending_{Ending::No};
    std::thread thread_;
};
