#include "ui/system/ReceiveThread.h"

#include "ui/system/SocketAddress.h"
#include "ui/system/SystemLogging.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif

#include <chrono>
#include <optional>

// What every system's reader thread does alike: turns of reads into the ring
// until it is told to end, the sealing, and the ending. The reads and the
// waking are the system's own (linux/ and windows/).

namespace {

// A finishing read of a socket that could not be closed to others stops
// after this many datagrams, which is more than any receive queue holds: a
// flood would otherwise never let the queue run empty.
constexpr int MostFinishingReads = 65536;
// After an error the system did not explain as "nothing yet", the thread
// waits this long before it reads again, rather than spin.
constexpr auto ErrorPause = std::chrono::milliseconds(1);

}  // namespace

void ReceiveThread::Run() {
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
        int error = 0;
        const int read = ReadTurn(finishing, error);
        if (read < 0) {
            if (error == 0) {
                // Read empty while finishing; else the wait ran out or was
                // woken, and the loop looks whether it is to end.
                if (finishing) {
                    break;
                }
            } else {
                // Nobody waits on the thread's reads to say why one failed;
                // a failure that repeats is said once.
                if (error != lastError) {
                    qCWarning(lcSocket, "reading UDP port %u failed: %s", unsigned{localPort_},
                              ReadErrorText(error).c_str());
                }
                lastError = error;
                std::this_thread::sleep_for(ErrorPause);
            }
            continue;
        }
        lastError = 0;
        if (ring_.Publish()) {
            wake_();
        }
        finishingReads += finishing ? read : 0;
        if (finishing && !sealed.value_or(false) && finishingReads >= MostFinishingReads) {
            break;
        }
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

void ReceiveThread::Join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ReceiveThread::Finish() {
    End(Ending::Finish);
}

void ReceiveThread::Stop() {
    End(Ending::Stop);
}

void ReceiveThread::End(Ending ending) {
    if (!thread_.joinable()) {
        return;
    }
    ending_.store(ending, std::memory_order_release);
    Interrupt();
    Join();
}
