/*
 * Wraps one IPv4 UDP socket in an owning, move-only object whose blocking wait can be ended by
 * SIGINT or SIGTERM. CatchStopSignals prepares the process-wide signal state that Receive relies
 * on, so it has to run before the first wait. Bind reports failures as text and otherwise hands
 * over a socket that the destructor closes. The stop flag is shared by all sockets here.
 */
#include "tools/SimSocket.h"

#include "ui/system/SocketAddress.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

// Never reset: after a stop signal, each later Receive returns at once without reading.
volatile sig_atomic_t stopSignal = 0;
// The signal mask while waiting: the stop signals stay blocked except while
// waiting, so that one arriving between two waits is not lost.
sigset_t waitMask;

void OnStopSignal(int signal) {
    stopSignal = signal;
}

std::string LastError() {
    return std::strerror(errno);
}

}  // namespace

void SimSocket::CatchStopSignals() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Blocking comes before the handlers are installed. The call also stores the previous mask,
    // from which the two signals are then removed in case they were already blocked at start.
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

const char* SimSocket::StopSignalName() {
    if (stopSignal == 0) {
        return nullptr;
    }
    return stopSignal == SIGINT ? "SIGINT" : "SIGTERM";
}

std::variant<SimSocket, std::string> SimSocket::Bind(const Ipv4Endpoint& local) {
    const int handle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (handle < 0) {
        return LastError();
    }
    sockaddr_in address = SocketAddressOf(local);
    if (::bind(handle, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Read before close, which may change errno.
        std::string error = LastError();
        ::close(handle);
        return error;
    }
    socklen_t length = sizeof address;
    ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length);
    return SimSocket(handle, EndpointOf(address));
}

SimSocket::SimSocket(SimSocket&& other) noexcept : handle_(std::exchange(other.handle_, -1)), local_(other.local_) {}

SimSocket::~SimSocket() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

std::optional<SimSocket::Arrival> SimSocket::Receive(std::span<std::uint8_t> buffer, std::string& error) {
    const int handle = static_cast<int>(handle_);
    while (stopSignal == 0) {
        pollfd waiting{handle, POLLIN, 0};
        // ppoll swaps the mask and starts waiting in one step, so a signal that came after the
        // loop's check interrupts it immediately.
        if (::ppoll(&waiting, 1, nullptr, &waitMask) < 0) {
            if (errno == EINTR) {
                // The loop condition decides: a stop signal ends the wait with error untouched,
                // another signal just resumes it.
                continue;
            }
            error = LastError();
            return std::nullopt;
        }
        sockaddr_in sender{};
        socklen_t senderLength = sizeof sender;
        // Does not block even if the reported datagram is gone by now, as after a bad checksum; a
        // failed read goes back to waiting.
        const ssize_t received = ::recvfrom(handle, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                            reinterpret_cast<sockaddr*>(&sender), &senderLength);
        // Zero is a valid, empty datagram.
        if (received >= 0) {
            return Arrival{static_cast<std::size_t>(received), EndpointOf(sender)};
        }
    }
    return std::nullopt;
}

std::optional<std::string> SimSocket::SendTo(std::span<const std::uint8_t> payload, const Ipv4Endpoint& destination) {
    const sockaddr_in address = SocketAddressOf(destination);
    if (::sendto(static_cast<int>(handle_), payload.data(), payload.size(), 0,
                 reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
        return LastError();
    }
    return std::nullopt;
}
