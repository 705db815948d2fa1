#include "ui/system/ReceiveThread.h"

#include "ui/system/SocketAddress.h"
#include "ui/system/SystemLogging.h"
#include "ui/system/windows/ReadBatch.h"
#include "ui/system/windows/WinsockSocket.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <chrono>
#include <optional>

namespace {

// Datagrams one turn of reads takes at most before they go into the ring.
constexpr int BatchSize = 32;
// A wait returns at least this often, so that the thread learns that it is
// to end even if the wake (Interrupt) never reached it.
constexpr DWORD WakeBackstopMs = 250;
// A finishing read of a socket that could not be closed to others stops
// after this many datagrams, more than any receive queue holds: a flood
// would otherwise never let the queue run empty.
constexpr int MostFinishingReads = 65536;
// After an error the system did not explain as "nothing yet", the thread
// waits this long before it reads again, rather than spin.
constexpr auto ErrorPause = std::chrono::milliseconds(1);

SOCKET SocketOf(SocketDescriptor descriptor) {
    return static_cast<SOCKET>(descriptor);
}

}  // namespace

ReceiveThread::ReceiveThread(SocketDescriptor descriptor, std::uint16_t localPort, DatagramRing& ring, Wake wake)
    : descriptor_(descriptor), localPort_(localPort), ring_(ring), wake_(std::move(wake)) {
    // Winsock sets the event whenever a datagram waits; the socket stays
    // non-blocking, and the thread waits on the event instead of in a read.
    readable_ = ::WSACreateEvent();
    if (readable_ == WSA_INVALID_EVENT ||
        ::WSAEventSelect(SocketOf(descriptor_), static_cast<WSAEVENT>(readable_), FD_READ) != 0) {
        qCWarning(lcSocket, "UDP port %u cannot be waited on: %s", unsigned{localPort_},
                  WinsockSocket::ErrorText(::WSAGetLastError()).c_str());
    }
    thread_ = std::thread(&ReceiveThread::Run, this);
}

ReceiveThread::~ReceiveThread() {
    Stop();
    if (readable_ != WSA_INVALID_EVENT && readable_ != nullptr) {
        ::WSAEventSelect(SocketOf(descriptor_), nullptr, 0);
        ::WSACloseEvent(static_cast<WSAEVENT>(readable_));
    }
}

void ReceiveThread::Run() {
    ReadBatch batch(BatchSize);
    int finishingReads = 0;
    int lastError = 0;
    std::optional<bool> sealed;
    for (;;) {
        const Ending ending = ending_.load(std::memory_order_acquire);
        if (ending == Ending::Stop) {
            break;
        }
        const bool finishing = ending == Ending::Finish;
        if (finishing && !sealed) {
            sealed = Seal();
        }
        // The event is taken before the reads, so that a datagram arriving
        // after the last read sets it again.
        ::WSAResetEvent(static_cast<WSAEVENT>(readable_));
        const int read = batch.Receive(descriptor_, BatchSize);
        if (read < 0) {
            const int error = batch.lastError();
            if (WinsockSocket::NothingWaiting(error)) {
                if (finishing) {
                    break;
                }
                ::WaitForSingleObject(readable_, WakeBackstopMs);
            } else {
                // Nobody waits on the thread's reads to say why one failed;
                // a failure that repeats is said once.
                if (error != lastError) {
                    qCWarning(lcSocket, "reading UDP port %u failed: %s", unsigned{localPort_},
                              WinsockSocket::ErrorText(error).c_str());
                }
                lastError = error;
                std::this_thread::sleep_for(ErrorPause);
            }
            continue;
        }
        lastError = 0;
        for (int index = 0; index < read; ++index) {
            ring_.Write(batch.At(index));
        }
        if (ring_.Publish()) {
            wake_();
        }
        finishingReads += finishing ? read : 0;
        if (finishing && !sealed.value_or(false) && finishingReads >= MostFinishingReads) {
            break;
        }
    }
}

void ReceiveThread::Interrupt() {
    // Ends a wait at once: the thread then looks whether it is to end.
    ::WSASetEvent(static_cast<WSAEVENT>(readable_));
}

void ReceiveThread::Join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool ReceiveThread::Seal() {
    // Connected to its own end, the socket takes datagrams from nowhere else:
    // what the system queued for it so far is all that is left to read. The
    // loopback address reaches a socket bound to every address. Done on this
    // thread, between its reads, so that the socket's reads and its sealing
    // never overlap.
    const sockaddr_in self = SocketAddressOf({Ipv4Address::Loopback(), localPort_});
    return ::connect(SocketOf(descriptor_), reinterpret_cast<const sockaddr*>(&self), sizeof self) == 0;
}

void ReceiveThread::Finish() {
    if (!thread_.joinable()) {
        return;
    }
    ending_.store(Ending::Finish, std::memory_order_release);
    Interrupt();
    Join();
}

void ReceiveThread::Stop() {
    if (!thread_.joinable()) {
        return;
    }
    ending_.store(Ending::Stop, std::memory_order_release);
    Interrupt();
    Join();
}
