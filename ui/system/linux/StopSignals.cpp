#include "ui/system/StopSignals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

sigset_t StopSet() {
    sigset_t stopSet;
    sigemptyset(&stopSet);
    sigaddset(&stopSet, SIGINT);
    sigaddset(&stopSet, SIGTERM);
    return stopSet;
}

// The stopSet are blocked so that they wait to be read instead of ending the
// process; blocked before the descriptor exists, none is lost in between.
int OpenSignalDescriptor() {
    StopSignals::Block();
    const sigset_t stopSet = StopSet();
    return ::signalfd(-1, &stopSet, SFD_NONBLOCK | SFD_CLOEXEC);
}

}  // namespace

void StopSignals::Block() {
    const sigset_t stopSet = StopSet();
    pthread_sigmask(SIG_BLOCK, &stopSet, nullptr);
}

void StopSignals::Unblock() {
    const sigset_t stopSet = StopSet();
    pthread_sigmask(SIG_UNBLOCK, &stopSet, nullptr);
}

StopSignals::StopSignals() : descriptor_(OpenSignalDescriptor()), notifier_(descriptor_, QSocketNotifier::Read) {
    connect(&notifier_, &QSocketNotifier::activated, this, [this] {
        signalfd_siginfo information{};
        while (::read(descriptor_, &information, sizeof information) == static_cast<ssize_t>(sizeof information)) {
        }
        emit stopRequested();
    });
}

StopSignals::~StopSignals() {
    notifier_.setEnabled(false);
    ::close(descriptor_);
    Unblock();
}
