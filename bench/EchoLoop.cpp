/*
 * Forks a child that echoes UDP datagrams on a loopback port and, when stamped, measures how long
 * each answer took to leave. The child sends its port through one pipe, which the constructor
 * waits on, and its timing records through a second. TakeRoundTrips drains that second pipe in the
 * parent, filtering by first byte. The destructor terminates the child and reaps it. Loopback,
 * StampEverything and SoftwareStamp are also open to other callers.
 */
#include "bench/EchoLoop.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/errqueue.h>
#include <linux/net_tstamp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::int64_t NanosecondsPerSecond = 1'000'000'000;
constexpr double NanosecondsPerMicrosecond = 1'000.0;
// How long the loop waits for the stamp of an answer it sent.
constexpr int StampWaitMs = 100;

// What the loop tells of each datagram it answered.
struct Answered {
    std::int64_t roundTripNs = 0;
    // Stays -1 for an empty datagram, which equals no byte value, so TakeRoundTrips drops such a
    // record whatever byte it is asked for.
    std::int64_t firstByte = -1;
};

// The stamp of the answer just sent, from the socket's error queue.
std::optional<std::int64_t> SentStamp(int descriptor) {
    // No events are requested because poll reports POLLERR regardless, and that is how a waiting
    // error-queue entry shows itself.
    pollfd ready{descriptor, 0, 0};
    if (::poll(&ready, 1, StampWaitMs) <= 0) {
        return std::nullopt;
    }
    char control[512];
    msghdr message{};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (::recvmsg(descriptor, &message, MSG_ERRQUEUE) < 0) {
        return std::nullopt;
    }
    return SoftwareStamp(message);
}

// The loop itself, in the child: gives its port through the pipe, then
// answers until killed; stamped, writes each round trip, in nanoseconds, to
// stampsOut.
[[noreturn]] void RunEchoLoop(int portOut, int stampsOut) {
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address = Loopback(0);
    ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length);
    // Binding to port 0 let the system pick a free port, so the real number is known only after
    // getsockname.
    const int port = ntohs(address.sin_port);
    (void)!::write(portOut, &port, sizeof port);
    if (stampsOut >= 0) {
        StampEverything(descriptor);
    }
    char buffer[2048];
    char control[512];
    for (;;) {
        sockaddr_in sender{};
        iovec vector{buffer, sizeof buffer};
        msghdr message{};
        message.msg_name = &sender;
        message.msg_namelen = sizeof sender;
        message.msg_iov = &vector;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t size = ::recvmsg(descriptor, &message, 0);
        if (size < 0) {
            continue;
        }
        ::sendto(descriptor, buffer, static_cast<std::size_t>(size), 0, reinterpret_cast<sockaddr*>(&sender),
                 message.msg_namelen);
        if (stampsOut >= 0) {
            const auto received = SoftwareStamp(message);
            const auto sent = SentStamp(descriptor);
            // A datagram lacking either stamp is still answered but not reported, so the parent
            // can receive fewer records than there were answers.
            if (received && sent) {
                // The cast keeps bytes from 0x80 up positive where char is signed: 0xFF is stored
                // as 255, not as -1, the mark of an empty datagram.
                const Answered answered{*sent - *received, size > 0 ? std::uint8_t(buffer[0]) : -1};
                (void)!::write(stampsOut, &answered, sizeof answered);
            }
        }
    }
}

}  // namespace

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

void StampEverything(int descriptor) {
    // OPT_TSONLY returns a send stamp without the packet's data, which is why SentStamp passes a
    // control buffer and no data buffer.
    const int flags = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_RX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE |
                      SOF_TIMESTAMPING_OPT_TSONLY;
    if (::setsockopt(descriptor, SOL_SOCKET, SO_TIMESTAMPING, &flags, sizeof flags) != 0) {
        std::perror("SO_TIMESTAMPING");
        std::exit(1);
    }
}

std::optional<std::int64_t> SoftwareStamp(msghdr& message) {
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPING) {
            scm_timestamping stamps{};
            // Copied out rather than read through a cast pointer, since control data need not be
            // aligned for the structure.
            std::memcpy(&stamps, CMSG_DATA(header), sizeof stamps);
            // The first of the three slots holds the software stamp. For example, 2 s and 5 ns
            // give 2,000,000,005.
            return std::int64_t{stamps.ts[0].tv_sec} * NanosecondsPerSecond + stamps.ts[0].tv_nsec;
        }
    }
    return std::nullopt;
}

EchoLoop::EchoLoop(bool stamped) {
    int ports[2];
    // Without stamping these stay -1, which tells the child to skip stamping and TakeRoundTrips to
    // return an empty list.
    int stamps[2] = {-1, -1};
    if (::pipe(ports) != 0 || (stamped && ::pipe(stamps) != 0)) {
        std::perror("echo loop: pipe");
        std::exit(1);
    }
    pid_ = ::fork();
    if (pid_ == 0) {
        RunEchoLoop(ports[1], stamps[1]);
    }
    (void)!::read(ports[0], &port_, sizeof port_);
    ::close(ports[0]);
    ::close(ports[1]);
    if (stamped) {
        ::close(stamps[1]);
        // The read end is made non-blocking below, so that TakeRoundTrips can empty the pipe and
        // then decide for itself whether to wait.
        stamps_ = stamps[0];
        ::fcntl(stamps_, F_SETFL, O_NONBLOCK);
    }
}

EchoLoop::~EchoLoop() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    if (stamps_ >= 0) {
        ::close(stamps_);
    }
}

std::vector<double> EchoLoop::TakeRoundTrips(std::uint8_t firstByte, std::size_t expected) {
    std::vector<double> roundTrips;
    if (stamps_ < 0) {
        return roundTrips;
    }
    for (;;) {
        Answered answered;
        // Each record is far smaller than PIPE_BUF, so the child's write is atomic and a read
        // yields a whole record or none.
        if (::read(stamps_, &answered, sizeof answered) == sizeof answered) {
            if (answered.firstByte == firstByte) {
                // Nanoseconds become microseconds here: 12,500 gives 12.5.
                roundTrips.push_back(static_cast<double>(answered.roundTripNs) / NanosecondsPerMicrosecond);
            }
            continue;
        }
        pollfd ready{stamps_, POLLIN, 0};
        // Reached only when no record could be read, so records already waiting are all taken,
        // even beyond expected. Each new record restarts the wait, and a wait that runs out
        // returns what has been gathered, possibly fewer than expected.
        if (roundTrips.size() >= expected || ::poll(&ready, 1, StampWaitMs) <= 0) {
            return roundTrips;
        }
    }
}
