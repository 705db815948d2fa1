/*
 * Runs a non-blocking IPv4 UDP socket on Qt's event loop. Bind opens and configures the
 * descriptor, then hands it to the object, which closes it on destruction. From then on the
 * notifier triggers OnReadable, which calls ReceiveOne repeatedly, and each datagram goes to the
 * handler before the next read reuses buffer_. The notifier, the pause timer and the stopped_ flag
 * together decide whether reading goes on. Sending uses the same descriptor directly and does not
 * depend on them.
 */
#include "platform/DatagramSocket.h"

#include "platform/SocketAddress.h"

#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Room for the three kinds of ancillary data a read may bring.
constexpr std::size_t ControlSpace =
    CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(std::uint32_t)) + CMSG_SPACE(sizeof(timeval));
constexpr std::int64_t MicrosecondsPerSecond = 1'000'000;

// Call this straight after the failed call, since any later system call may overwrite errno. The
// code is copied first because building the text may change errno too.
SocketError LastError() {
    const int code = errno;
    return SocketError{code, SystemErrorText(code)};
}

bool EnableOption(int descriptor, int level, int option) {
    const int enable = 1;
    return ::setsockopt(descriptor, level, option, &enable, sizeof enable) == 0;
}

}  // namespace

// strerror answers in the encoding of the locale, hence the local 8-bit conversion.
QString SystemErrorText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

bool SocketLayerAvailable() {
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        return false;
    }
    ::close(descriptor);
    return true;
}

// Gives back either a ready socket or the error of the step that failed. Only opening, binding and
// enabling broadcast are required; the results of the later options are ignored.
DatagramSocket::BindResult DatagramSocket::Bind(std::uint16_t port, ReceiveHandler handler, const Options& options) {
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        return LastError();
    }
    // No SO_REUSEADDR: a port that another socket holds must fail to bind,
    // even when that socket allows sharing.
    sockaddr_in local = SocketAddressOf({Ipv4Address::Any(), port});
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        !EnableOption(descriptor, SOL_SOCKET, SO_BROADCAST)) {
        // Must come before close, which may replace the errno being reported.
        const SocketError error = LastError();
        ::close(descriptor);
        return error;
    }
    // With port 0 the system picks a port; reading the address back puts the real one into local,
    // and the object stores it.
    socklen_t length = sizeof local;
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length);

    if (options.receiveQueueBytes > 0) {
        // Beyond the user's limit only a privileged process may go; a
        // refusal leaves the system's default.
        const int bytes = options.receiveQueueBytes;
        // The forced variant may exceed the system's limit but needs privilege. The plain one,
        // tried after a refusal, is held to that limit.
        if (::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
            ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        }
    }
    // If one of these three reports is refused, its ancillary message simply does not arrive, and
    // the datagram field keeps its initial value.
    if (options.reportLocalAddress) {
        EnableOption(descriptor, IPPROTO_IP, IP_PKTINFO);
    }
    if (options.reportQueueDrops) {
        EnableOption(descriptor, SOL_SOCKET, SO_RXQ_OVFL);
    }
    if (options.reportTime) {
        EnableOption(descriptor, SOL_SOCKET, SO_TIMESTAMP);
    }
    return std::unique_ptr<DatagramSocket>(
        new DatagramSocket(descriptor, EndpointOf(local).port, std::move(handler), options));
}

DatagramSocket::DatagramSocket(int descriptor, std::uint16_t localPort, ReceiveHandler handler,
                               const Options& options)
    : descriptor_(descriptor),
      localPort_(localPort),
      handler_(std::move(handler)),
      options_(options),
      buffer_(LargestDatagram + 1),
      notifier_(descriptor, QSocketNotifier::Read) {
    connect(&notifier_, &QSocketNotifier::activated, this, &DatagramSocket::OnReadable);
    // Single shot, so each pause turns the notifier on once and OnReadable must start the next
    // one.
    pause_.setSingleShot(true);
    pause_.setTimerType(Qt::PreciseTimer);
    pause_.setInterval(options_.pauseAfterEmptyMs);
    // Testing stopped_ keeps a late timeout from switching reading back on after StopReading.
    connect(&pause_, &QTimer::timeout, this, [this] { notifier_.setEnabled(!stopped_); });
}

DatagramSocket::~DatagramSocket() {
    // No notification may arrive for a closed descriptor.
    notifier_.setEnabled(false);
    ::close(descriptor_);
}

// The kernel fills an array of counters and sets length to the bytes written. A kernel whose array
// ends before the drop counter, at index 8 and so needing 36 bytes, gives nothing instead of a
// false zero.
std::optional<std::uint32_t> DatagramSocket::QueueDrops() const {
    std::uint32_t memory[SK_MEMINFO_VARS]{};
    socklen_t length = sizeof memory;
    if (::getsockopt(descriptor_, SOL_SOCKET, SO_MEMINFO, memory, &length) != 0 ||
        length < (SK_MEMINFO_DROPS + 1) * sizeof memory[0]) {
        return std::nullopt;
    }
    return memory[SK_MEMINFO_DROPS];
}

// The descriptor does not block, so a full send buffer comes back as an error instead of a wait. A
// datagram is sent whole or not at all, so no partial count needs handling.
std::optional<SocketError> DatagramSocket::SendTo(std::span<const std::uint8_t> payload,
                                                  const Ipv4Endpoint& destination) {
    const sockaddr_in address = SocketAddressOf(destination);
    if (::sendto(descriptor_, payload.data(), payload.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                 sizeof address) < 0) {
        return LastError();
    }
    return std::nullopt;
}

// Chooses the outgoing interface and source address for this one datagram through an IP_PKTINFO
// message, leaving the socket's binding alone.
std::optional<SocketError> DatagramSocket::SendTo(std::span<const std::uint8_t> payload,
                                                  const Ipv4Endpoint& destination, int interfaceIndex,
                                                  Ipv4Address interfaceAddress) {
    sockaddr_in address = SocketAddressOf(destination);
    // iovec has no const form; sendmsg only reads the bytes.
    iovec vector{const_cast<std::uint8_t*>(payload.data()), payload.size()};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))]{};
    msghdr message{};
    message.msg_name = &address;
    message.msg_namelen = sizeof address;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    // Set before CMSG_FIRSTHDR, which returns null when the control length cannot hold a header.
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    // CMSG_LEN leaves out the trailing padding that CMSG_SPACE reserves in the buffer.
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo information{};
    information.ipi_ifindex = interfaceIndex;
    information.ipi_spec_dst = SocketAddressOf({interfaceAddress, 0}).sin_addr;
    std::memcpy(CMSG_DATA(header), &information, sizeof information);
    if (::sendmsg(descriptor_, &message, MSG_NOSIGNAL) < 0) {
        return LastError();
    }
    return std::nullopt;
}

// Bounds the work per notification so a flood cannot hold the event loop. With a limit of 3 and
// five datagrams waiting, the first call reads three; the notifier fires again, and the second
// reads two and finds the queue empty.
void DatagramSocket::OnReadable() {
    int count = 0;
    bool empty = false;
    // stopped_ is tested every round because the handler may call StopReading.
    while (count < options_.readsPerNotification && !stopped_) {
        if (!ReceiveOne()) {
            empty = true;
            break;
        }
        ++count;
    }
    // Datagrams arriving during the pause wait in the kernel's queue until the timer enables the
    // notifier again. Reaching the read limit starts no pause.
    if (empty && options_.pauseAfterEmptyMs > 0 && !stopped_) {
        notifier_.setEnabled(false);
        pause_.start();
    }
}

// The descriptor stays open, so SendTo still works.
void DatagramSocket::StopReading() {
    stopped_ = true;
    pause_.stop();
    notifier_.setEnabled(false);
}

// Returns false on any recvmsg failure, an empty queue being the usual one. An empty datagram
// gives 0 and still reaches the handler.
bool DatagramSocket::ReceiveOne() {
    sockaddr_in sender{};
    iovec vector{buffer_.data(), buffer_.size()};
    alignas(cmsghdr) unsigned char control[ControlSpace];
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t received = ::recvmsg(descriptor_, &message, 0);
    if (received < 0) {
        return false;
    }
    Datagram datagram{std::span(buffer_.data(), static_cast<std::size_t>(received)), EndpointOf(sender), {}, 0, {}, {}};
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
            in_pktinfo information{};
            std::memcpy(&information, CMSG_DATA(header), sizeof information);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            // ipi_addr is the destination in the packet's header, so a broadcast datagram shows
            // the broadcast address here.
            local.sin_addr = information.ipi_addr;
            datagram.localAddress = EndpointOf(local).address;
            datagram.interfaceIndex = information.ipi_ifindex;
        } else if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SO_RXQ_OVFL) {
            // A running total for the socket, not the drops since the previous datagram.
            std::uint32_t drops = 0;
            std::memcpy(&drops, CMSG_DATA(header), sizeof drops);
            datagram.queueDrops = drops;
        } else if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SO_TIMESTAMP) {
            timeval time{};
            std::memcpy(&time, CMSG_DATA(header), sizeof time);
            // Widened before multiplying; 2 s and 500 µs give 2000500.
            datagram.timeMicroseconds = std::int64_t{time.tv_sec} * MicrosecondsPerSecond + time.tv_usec;
        }
    }
    // Runs inside the read loop, so the handler must not destroy this socket: OnReadable uses its
    // members afterwards.
    handler_(datagram);
    return true;
}
