#include "ui/system/ReceiveThread.h"

#include "ui/system/linux/ReadBatch.h"

#include <linux/filter.h>
#include <linux/sock_diag.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr std::int64_t NanosecondsPerSecond = 1'000'000'000;

timespec TimespecOf(std::int64_t nanoseconds) {
    return {static_cast<time_t>(nanoseconds / NanosecondsPerSecond),
            static_cast<long>(nanoseconds % NanosecondsPerSecond)};
}

}  // namespace

ReceiveThread::ReceiveThread(SocketDescriptor descriptor, std::uint16_t localPort, DatagramRing& ring,
                             DatagramSender& sender, std::shared_ptr<DatagramAnswerer> answerer, Wake wake)
    : descriptor_(descriptor),
      interruptDescriptor_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      localPort_(localPort),
      ring_(ring),
      sender_(sender),
      answerer_(std::move(answerer)),
      wake_(std::move(wake)),
      batch_(std::make_unique<ReadBatch>(BatchSize)) {
    // Without its event counter the thread could not be woken to end.
    if (interruptDescriptor_ < 0) {
        startError_ = errno;
        return;
    }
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
    if (interruptDescriptor_ >= 0) {
        ::close(interruptDescriptor_);
    }
}

int ReceiveThread::ReadTurn(bool finishing, std::optional<std::int64_t> due, int& error) {
    if (!finishing) {
        // The thread waits for the socket in poll, not in a blocking read: a
        // read that returns has already taken its datagrams from the system,
        // and whoever judges by now what arrived until now must be able to
        // tell that the thread holds them (holding). The wait ends when an
        // answer is due, to the nanosecond, when the ring is to be given
        // back, or when woken: the wake always reaches it, so an idle thread
        // sleeps without end.
        pollfd waits[2] = {{descriptor_, POLLIN, 0}, {interruptDescriptor_, POLLIN, 0}};
        std::optional<std::int64_t> until = due;
        if (ring_.writtenSinceGiveBack()) {
            until = std::min(until.value_or(INT64_MAX), quietSince_ + GiveBackAfterIdleNs);
        }
        timespec timeout{};
        if (until) {
            timeout = TimespecOf(std::max<std::int64_t>(0, *until - NowNanoseconds()));
        }
        const int ready = ::ppoll(waits, 2, until ? &timeout : nullptr, nullptr);
        if (ready > 0 && (waits[0].revents & POLLERR) != 0) {
            // A transmit stamp that came too late for its send makes the
            // socket report an error until it is taken away.
            sender_.DiscardLate();
        }
        if (ready > 0 && (waits[1].revents & POLLIN) != 0) {
            eventfd_t count = 0;
            ::eventfd_read(interruptDescriptor_, &count);
        }
        // An error the socket reports is taken by the read, which says it.
        if (ready <= 0 || (waits[0].revents & (POLLIN | POLLERR)) == 0) {
            error = ready < 0 && errno != EINTR ? errno : 0;
            return -1;
        }
    }
    holding_.store(true, std::memory_order_seq_cst);
    const int read = batch_->Receive(descriptor_, BatchSize, MSG_DONTWAIT);
    if (read < 0) {
        error = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : errno;
        return -1;
    }
    for (int index = 0; index < read; ++index) {
        if (batch_->HasSender(index)) {
            Keep(batch_->At(index));
        }
    }
    return read;
}

void ReceiveThread::GiveBackPages(std::uint8_t* bytes, std::size_t size) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto address = reinterpret_cast<std::uintptr_t>(bytes);
    const std::uintptr_t first = (address + page - 1) / page * page;
    const std::uintptr_t last = (address + size) / page * page;
    if (last > first) {
        // The pages read as zeros when touched again.
        ::madvise(bytes + (first - address), last - first, MADV_DONTNEED);
    }
}

void ReceiveThread::Rest(std::int64_t due) {
    pollfd interrupted{interruptDescriptor_, POLLIN, 0};
    const timespec timeout = TimespecOf(std::max<std::int64_t>(0, due - NowNanoseconds()));
    if (::ppoll(&interrupted, 1, &timeout, nullptr) > 0) {
        eventfd_t count = 0;
        ::eventfd_read(interruptDescriptor_, &count);
    }
}

bool ReceiveThread::Seal() {
    // A filter that keeps nothing: from now on the system turns away every
    // datagram that arrives, counting it among the socket's drops, and the
    // socket's queue holds all that is left to read. Unlike a socket
    // connected to itself, this one still sends to anyone, from any of its
    // addresses, so that what the finish reads is still answered.
    sock_filter keepNothing{BPF_RET | BPF_K, 0, 0, 0};
    const sock_fprog program{1, &keepNothing};
    if (::setsockopt(descriptor_, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0) {
        return false;
    }
    // Read after the filter went on: a drop counted meanwhile may be one it
    // turned away, counted as lost rather than a loss left out.
    std::uint32_t memory[SK_MEMINFO_VARS]{};
    socklen_t length = sizeof memory;
    if (::getsockopt(descriptor_, SOL_SOCKET, SO_MEMINFO, memory, &length) == 0 &&
        length >= (SK_MEMINFO_DROPS + 1) * sizeof memory[0]) {
        dropsWhenSealed_ = memory[SK_MEMINFO_DROPS];
    }
    return true;
}

void ReceiveThread::Interrupt() {
    // Every wait of the thread waits on the event counter too.
    ::eventfd_write(interruptDescriptor_, 1);
}
