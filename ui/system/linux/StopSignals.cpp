/*
 * Turns SIGINT and SIGTERM into something the program can act on in its own time. Block holds the
 * signals back, the constructor opens a descriptor that reads them and a notifier that emits
 * stopRequested, and ReadToEnd watches the same descriptor while it waits for input. Both take
 * signals through TakeSignals, which remembers the number in stopSignal_ for EndAsStopped. Block
 * belongs before any other thread starts, since a thread inherits its creator's mask and an
 * unblocked one would take the signal's default end.
 */
#include "ui/system/StopSignals.h"

#include "ui/system/DatagramSocket.h"
#include "ui/system/SystemLogging.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace {

sigset_t StopSet() {
    sigset_t stopSet;
    sigemptyset(&stopSet);
    sigaddset(&stopSet, SIGINT);
    sigaddset(&stopSet, SIGTERM);
    return stopSet;
}

// Input is read in pieces of this size.
constexpr std::size_t ReadSize = std::size_t{64} * 1024;

}  // namespace

void StopSignals::Block() {
    const sigset_t stopSet = StopSet();
    pthread_sigmask(SIG_BLOCK, &stopSet, nullptr);
}

StopSignals::StopSignals() {
    const sigset_t stopSet = StopSet();
    // Non-blocking, because TakeSignals reads until nothing is left and would hang on its last
    // read.
    descriptor_ = ::signalfd(-1, &stopSet, SFD_NONBLOCK | SFD_CLOEXEC);
    if (descriptor_ < 0) {
        failure_ = SystemErrorText(errno);
        qCWarning(lcSignals, "Ctrl+C and SIGTERM end the program at once: no descriptor reads them: %s",
                  qUtf8Printable(*failure_));
        // Held back with nothing to read them, they would never stop it.
        pthread_sigmask(SIG_UNBLOCK, &stopSet, nullptr);
        return;
    }
    notifier_.emplace(descriptor_, QSocketNotifier::Read);
    connect(&*notifier_, &QSocketNotifier::activated, this, [this] {
        if (TakeSignals()) {
            emit stopRequested();
        }
    });
}

StopSignals::~StopSignals() {
    if (notifier_) {
        notifier_->setEnabled(false);
    }
    if (descriptor_ >= 0) {
        ::close(descriptor_);
    }
}

bool StopSignals::TakeSignals() {
    bool taken = false;
    signalfd_siginfo information{};
    // With both signals pending, the one read last is kept.
    while (::read(descriptor_, &information, sizeof information) == static_cast<ssize_t>(sizeof information)) {
        stopSignal_ = static_cast<int>(information.ssi_signo);
        taken = true;
    }
    return taken;
}

// No value means a stop signal came, and the bytes gathered are dropped; after a failed wait or
// read they are returned.
std::optional<QByteArray> StopSignals::ReadToEnd(int descriptor) {
    QByteArray bytes;
    // Without a signal descriptor poll() passes over its entry, and the
    // signals end the program themselves.
    pollfd waits[] = {{descriptor, POLLIN, 0}, {descriptor_, POLLIN, 0}};
    for (;;) {
        if (::poll(waits, 2, -1) < 0) {
            const int code = errno;
            if (code == EINTR) {
                continue;
            }
            qCWarning(lcSignals, "waiting for input failed: %s", qUtf8Printable(SystemErrorText(code)));
            return bytes;
        }
        // Looked at before the input, so that a stop gets through even when input is always ready.
        if ((waits[1].revents & POLLIN) != 0 && TakeSignals()) {
            return std::nullopt;
        }
        // Any event goes on to the read, not just POLLIN: a closed pipe may report only POLLHUP,
        // and the read then returns 0 for the end.
        if (waits[0].revents == 0) {
            continue;
        }
        const qsizetype size = bytes.size();
        bytes.resize(size + static_cast<qsizetype>(ReadSize));
        const ssize_t read = ::read(descriptor, bytes.data() + size, ReadSize);
        // Saved before the resize, which may change errno. With 100 bytes held, a read of 20
        // leaves 120, and a failed one leaves 100.
        const int code = errno;
        bytes.resize(size + std::max<qsizetype>(read, 0));
        if (read == 0) {
            return bytes;
        }
        if (read < 0 && code != EINTR && code != EAGAIN) {
            qCWarning(lcSignals, "reading input failed: %s", qUtf8Printable(SystemErrorText(code)));
            return bytes;
        }
    }
}

void StopSignals::EndAsStopped() {
    const int stopSignal = stopSignal_ != 0 ? stopSignal_ : SIGTERM;
    ::signal(stopSignal, SIG_DFL);
    ::raise(stopSignal);
    sigset_t stopSet;
    sigemptyset(&stopSet);
    sigaddset(&stopSet, stopSignal);
    // The raised signal was held back; let through, it ends the process.
    pthread_sigmask(SIG_UNBLOCK, &stopSet, nullptr);
    // Reached only if the signal did not end the process; the code follows the shell's convention,
    // 130 for SIGINT (2).
    std::_Exit(128 + stopSignal);
}
