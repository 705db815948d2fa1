#include "ui/system/ReceiveThread.h"

#include "ui/system/DatagramSocket.h"
#include "ui/system/SocketAddress.h"
#include "ui/system/SystemLogging.h"
#include "ui/system/linux/ReadBatch.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <optional>

namespace {

// Datagrams one read takes at most: under a flood a batch, one system call
// for many; under steady traffic the read returns with the first.
constexpr int BatchSize = 32;
// A waiting read returns at least this often, so that the thread learns that
// it is to end even if the system's wake (Interrupt) never reached it.
constexpr int WakeBackstopMs = 250;
// A finishing read of a socket that could not be closed to others stops
// after this many datagrams, which is more than any receive queue holds: a
// flood would otherwise never let the queue run empty.
constexpr int MostFinishingReads = 65536;
// After an error the system did not explain as "nothing yet" or a signal,
// the thread waits this long before it reads again, rather than spin.
constexpr auto ErrorPause = std::chrono::milliseconds(1);

}  // namespace

ReceiveThread::ReceiveThread(int descriptor, std::uint16_t localPort, DatagramRing& ring, Wake wake)
    : descriptor_(descriptor), localPort_(localPort), ring_(ring), wake_(std::move(wake)) {
    // The thread waits in the read itself. Sends on the same socket ask
    // for a non-blocking send each (DatagramSocket::SendTo).
    ::fcntl(descriptor_, F_SETFL, ::fcntl(descriptor_, F_GETFL) & ~O_NONBLOCK);
    timeval backstop{0, suseconds_t{WakeBackstopMs} * 1000};
    ::setsockopt(descriptor_, SOL_SOCKET, SO_RCVTIMEO, &backstop, sizeof backstop);
    // Started with every signal blocked, so that signals go to the program's
    // own threads, which handle them (a stop signal read from its
    // descriptor, Ctrl+C's default end), and never interrupt the reads.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    thread_ = std::thread(&ReceiveThread::Run, this);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

ReceiveThread::~ReceiveThread() {
    Stop();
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
        const int read = batch.Receive(descriptor_, BatchSize, finishing ? MSG_DONTWAIT : MSG_WAITFORONE);
        if (read < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                // Read empty while finishing; else the backstop ran out.
                if (finishing) {
                    break;
                }
            } else if (error != EINTR) {
                // Nobody waits on the thread's reads to say why one failed;
                // a failure that repeats is said once.
                if (error != lastError) {
                    qCWarning(lcSocket, "reading UDP port %u failed: %s", unsigned{localPort_},
                              qUtf8Printable(SystemErrorText(error)));
                }
                lastError = error;
                std::this_thread::sleep_for(ErrorPause);
            }
            continue;
        }
        lastError = 0;
        for (int index = 0; index < read; ++index) {
            if (batch.HasSender(index)) {
                ring_.Write(batch.At(index));
            }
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
    // Ends a waiting read at once: the system wakes a read that waits on a
    // socket whose reading is shut down. For a socket that is not connected
    // the call reports an error, and wakes the read all the same.
    ::shutdown(descriptor_, SHUT_RD);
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
    return ::connect(descriptor_, reinterpret_cast<const sockaddr*>(&self), sizeof self) == 0;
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
