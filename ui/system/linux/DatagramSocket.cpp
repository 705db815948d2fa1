#include "ui/system/DatagramSocket.h"

#include "ui/system/SocketAddress.h"
#include "ui/system/SystemLogging.h"

#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Room for the three kinds of ancillary data a read may bring.
constexpr std::size_t ControlSpace =
    CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(std::uint32_t)) + CMSG_SPACE(sizeof(timeval));
// Datagrams one read call takes at most: a handful under steady traffic, a
// batch under a flood, with a buffer of the largest datagram for each.
constexpr int LargestBatch = 16;
constexpr std::int64_t MicrosecondsPerSecond = 1'000'000;

SocketError LastError() {
    const int code = errno;
    return SocketError{code, SystemErrorText(code)};
}

bool EnableOption(int descriptor, int level, int option) {
    const int enable = 1;
    return ::setsockopt(descriptor, level, option, &enable, sizeof enable) == 0;
}

}  // namespace

struct DatagramSocket::ReadBatch {
    explicit ReadBatch(int size)
        // Not filled: a buffer's pages are taken only as far as datagrams
        // reach into them.
        : buffers(std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(size) * BufferSize)),
          senders(static_cast<std::size_t>(size)),
          vectors(static_cast<std::size_t>(size)),
          controls(static_cast<std::size_t>(size)),
          messages(static_cast<std::size_t>(size)) {
        for (std::size_t index = 0; index < messages.size(); ++index) {
            vectors[index] = {buffers.get() + index * BufferSize, BufferSize};
            msghdr& header = messages[index].msg_hdr;
            header.msg_name = &senders[index];
            header.msg_iov = &vectors[index];
            header.msg_iovlen = 1;
            header.msg_control = controls[index].bytes;
        }
    }

    // Each buffer holds the largest datagram and one byte more, so that none
    // is ever cut short.
    static constexpr std::size_t BufferSize = LargestDatagram + 1;
    struct alignas(cmsghdr) Control {
        unsigned char bytes[ControlSpace];
    };

    std::unique_ptr<std::uint8_t[]> buffers;
    std::vector<sockaddr_in> senders;
    std::vector<iovec> vectors;
    std::vector<Control> controls;
    std::vector<mmsghdr> messages;
};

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
        const SocketError error = LastError();
        ::close(descriptor);
        return error;
    }
    socklen_t length = sizeof local;
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length);

    if (options.receiveQueueBytes > 0) {
        // Beyond the user's limit only a privileged process may go; a
        // refusal leaves the system's default.
        const int bytes = options.receiveQueueBytes;
        if (::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
            ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        }
    }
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

DatagramSocket::DatagramSocket(int descriptor, std::uint16_t localPort, ReceiveHandler handler, const Options& options)
    : descriptor_(descriptor),
      localPort_(localPort),
      handler_(std::move(handler)),
      options_(options),
      batch_(std::make_unique<ReadBatch>(std::clamp(options.readsPerNotification, 1, LargestBatch))),
      notifier_(descriptor, QSocketNotifier::Read) {
    connect(&notifier_, &QSocketNotifier::activated, this, &DatagramSocket::OnReadable);
    pause_.setSingleShot(true);
    pause_.setTimerType(Qt::PreciseTimer);
    pause_.setInterval(options_.pauseAfterEmptyMs);
    connect(&pause_, &QTimer::timeout, this, [this] { notifier_.setEnabled(!stopped_); });
}

DatagramSocket::~DatagramSocket() {
    // No notification may arrive for a closed descriptor.
    notifier_.setEnabled(false);
    ::close(descriptor_);
}

std::optional<std::uint32_t> DatagramSocket::QueueDrops() const {
    std::uint32_t memory[SK_MEMINFO_VARS]{};
    socklen_t length = sizeof memory;
    if (::getsockopt(descriptor_, SOL_SOCKET, SO_MEMINFO, memory, &length) != 0 ||
        length < (SK_MEMINFO_DROPS + 1) * sizeof memory[0]) {
        return std::nullopt;
    }
    return memory[SK_MEMINFO_DROPS];
}

int DatagramSocket::receiveQueueBytes() const {
    int bytes = 0;
    socklen_t length = sizeof bytes;
    ::getsockopt(descriptor_, SOL_SOCKET, SO_RCVBUF, &bytes, &length);
    return bytes;
}

void DatagramSocket::SetPauseAfterEmptyMs(int milliseconds) {
    options_.pauseAfterEmptyMs = milliseconds;
    pause_.setInterval(milliseconds);
}

std::optional<SocketError> DatagramSocket::SendTo(std::span<const std::uint8_t> payload,
                                                  const Ipv4Endpoint& destination) {
    const sockaddr_in address = SocketAddressOf(destination);
    if (::sendto(descriptor_, payload.data(), payload.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                 sizeof address) < 0) {
        return LastError();
    }
    return std::nullopt;
}

std::optional<SocketError> DatagramSocket::SendTo(std::span<const std::uint8_t> payload,
                                                  const Ipv4Endpoint& destination, int interfaceIndex,
                                                  Ipv4Address interfaceAddress) {
    sockaddr_in address = SocketAddressOf(destination);
    iovec vector{const_cast<std::uint8_t*>(payload.data()), payload.size()};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))]{};
    msghdr message{};
    message.msg_name = &address;
    message.msg_namelen = sizeof address;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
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

void DatagramSocket::OnReadable() {
    const int batch = static_cast<int>(batch_->messages.size());
    bool empty = false;
    for (int left = options_.readsPerNotification; left > 0 && !stopped_ && !empty;) {
        const int asked = std::min(left, batch);
        const int read = ReceiveBatch(asked);
        // A read that brings fewer than it could found the queue empty.
        empty = read < asked;
        left -= read;
    }
    if (empty && options_.pauseAfterEmptyMs > 0 && !stopped_) {
        notifier_.setEnabled(false);
        pause_.start();
    }
}

void DatagramSocket::StopReading() {
    stopped_ = true;
    pause_.stop();
    notifier_.setEnabled(false);
}

int DatagramSocket::ReceiveBatch(int limit) {
    for (int index = 0; index < limit; ++index) {
        msghdr& header = batch_->messages[static_cast<std::size_t>(index)].msg_hdr;
        header.msg_namelen = sizeof(sockaddr_in);
        header.msg_controllen = ControlSpace;
    }
    const int read = ::recvmmsg(descriptor_, batch_->messages.data(), static_cast<unsigned>(limit), 0, nullptr);
    const int code = errno;
    if (read < 0 && code != EAGAIN && code != EWOULDBLOCK && code != EINTR) {
        // Nobody waits on a read to say why it failed; the socket reads again
        // at its next notification.
        qCWarning(lcSocket, "reading UDP port %u failed: %s", unsigned{localPort_},
                  qUtf8Printable(SystemErrorText(code)));
    }
    for (int index = 0; index < read; ++index) {
        const auto slot = static_cast<std::size_t>(index);
        msghdr& message = batch_->messages[slot].msg_hdr;
        Datagram datagram{std::span(batch_->buffers.get() + slot * ReadBatch::BufferSize,
                                    static_cast<std::size_t>(batch_->messages[slot].msg_len)),
                          EndpointOf(batch_->senders[slot]),
                          {},
                          0,
                          {},
                          {}};
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
                in_pktinfo information{};
                std::memcpy(&information, CMSG_DATA(header), sizeof information);
                sockaddr_in local{};
                local.sin_family = AF_INET;
                local.sin_addr = information.ipi_addr;
                datagram.localAddress = EndpointOf(local).address;
                datagram.interfaceIndex = information.ipi_ifindex;
            } else if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SO_RXQ_OVFL) {
                std::uint32_t drops = 0;
                std::memcpy(&drops, CMSG_DATA(header), sizeof drops);
                datagram.queueDrops = drops;
            } else if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SO_TIMESTAMP) {
                timeval time{};
                std::memcpy(&time, CMSG_DATA(header), sizeof time);
                datagram.timeMicroseconds = std::int64_t{time.tv_sec} * MicrosecondsPerSecond + time.tv_usec;
            }
        }
        handler_(datagram);
    }
    return std::max(read, 0);
}
