#include "ui/system/ReceiveThread.h"

#include "ui/system/windows/ReadBatch.h"
#include "ui/system/windows/WinsockSocket.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <algorithm>

namespace {

constexpr std::int64_t NanosecondsPerMillisecond = 1'000'000;

SOCKET SocketOf(SocketDescriptor descriptor) {
    return static_cast<SOCKET>(descriptor);
}

// Whole milliseconds until due, rounded up: a wait that ends early would
// only wait again.
DWORD MillisecondsUntil(std::int64_t due, std::int64_t now) {
    const std::int64_t remaining = std::max<std::int64_t>(0, due - now);
    return static_cast<DWORD>((remaining + NanosecondsPerMillisecond - 1) / NanosecondsPerMillisecond);
}

}  // namespace

ReceiveThread::ReceiveThread(SocketDescriptor descriptor, std::uint16_t localPort, DatagramRing& ring,
                             DatagramSender& sender, std::shared_ptr<DatagramAnswerer> answerer, Wake wake)
    : descriptor_(descriptor),
      localPort_(localPort),
      ring_(ring),
      sender_(sender),
      answerer_(std::move(answerer)),
      wake_(std::move(wake)),
      batch_(std::make_unique<ReadBatch>(BatchSize)) {
    // Winsock sets the event whenever a datagram waits; the socket stays
    // non-blocking, and the thread waits on the event instead of in a read.
    // A thread that cannot wait would read without end: it does not start,
    // and the socket is refused as one that could not bind.
    readable_ = ::WSACreateEvent();
    if (readable_ == WSA_INVALID_EVENT ||
        ::WSAEventSelect(SocketOf(descriptor_), static_cast<WSAEVENT>(readable_), FD_READ) != 0) {
        startError_ = ::WSAGetLastError();
        return;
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

int ReceiveThread::ReadTurn(bool finishing, std::optional<std::int64_t> due, int& error) {
    // The event is taken before the reads, so that a datagram arriving after
    // the last read sets it again.
    ::WSAResetEvent(static_cast<WSAEVENT>(readable_));
    holding_.store(true, std::memory_order_seq_cst);
    const int read = batch_->Receive(descriptor_, BatchSize);
    if (read < 0) {
        holding_.store(false, std::memory_order_release);
        error = WinsockSocket::NothingWaiting(batch_->lastError()) ? 0 : batch_->lastError();
        // Nothing waits: until a datagram comes, an answer is due, the wake
        // or the backstop. The reset above may have taken an Interrupt's
        // wake with it; Interrupt tells how to end before it wakes, so a
        // wake taken is seen here.
        if (error == 0 && !finishing && ending_.load(std::memory_order_acquire) == Ending::No) {
            const DWORD wait = due ? std::min<DWORD>(WakeBackstopMs, MillisecondsUntil(*due, NowNanoseconds()))
                                   : DWORD{WakeBackstopMs};
            ::WSAWaitForMultipleEvents(1, reinterpret_cast<const WSAEVENT*>(&readable_), FALSE, wait, FALSE);
        }
        return -1;
    }
    for (int index = 0; index < read; ++index) {
        Keep(batch_->At(index));
    }
    return read;
}

void ReceiveThread::GiveBackPages(std::uint8_t* bytes, std::size_t size) {
    SYSTEM_INFO system{};
    ::GetSystemInfo(&system);
    const auto page = static_cast<std::uintptr_t>(system.dwPageSize);
    const auto address = reinterpret_cast<std::uintptr_t>(bytes);
    const std::uintptr_t first = (address + page - 1) / page * page;
    const std::uintptr_t last = (address + size) / page * page;
    if (last > first) {
        // What the pages held is of no more use; unlocking pages that were
        // never locked takes them out of the working set.
        std::uint8_t* begin = bytes + (first - address);
        ::VirtualAlloc(begin, last - first, MEM_RESET, PAGE_READWRITE);
        ::VirtualUnlock(begin, last - first);
    }
}

void ReceiveThread::Rest(std::int64_t due) {
    // Datagrams that arrive set the event too; the thread reads none, and
    // looks again whether it is to end and what is due.
    ::WSAWaitForMultipleEvents(1, reinterpret_cast<const WSAEVENT*>(&readable_), FALSE,
                               std::min<DWORD>(WakeBackstopMs, MillisecondsUntil(due, NowNanoseconds())), FALSE);
    ::WSAResetEvent(static_cast<WSAEVENT>(readable_));
}

bool ReceiveThread::Seal() {
    // Winsock has no filter that turns datagrams away, and a socket
    // connected to itself would send every reply to itself: the finish reads
    // until the first datagram that arrived after it began.
    return false;
}

void ReceiveThread::Interrupt() {
    // Ends a wait at once: the thread then looks whether it is to end.
    ::WSASetEvent(static_cast<WSAEVENT>(readable_));
}
