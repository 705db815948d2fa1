/*
 * Opens, configures, reads and closes a UDP socket on Linux. Bind prepares the descriptor and its
 * options before it constructs the object, since construction may start a reader at once. From
 * there datagrams take one of two paths: without a ring, the event loop reads batches and hands
 * each datagram to the handler; with one, a reader thread fills the ring and wakes the event loop
 * through an event counter. Sends go through the one sender that both threads share.
 */
#include "ui/system/DatagramSocket.h"

#include "core/base/DatagramRing.h"
#include "ui/system/ReceiveThread.h"
#include "ui/system/SocketAddress.h"
#include "ui/system/SystemLogging.h"
#include "ui/system/linux/ReadBatch.h"

#include <linux/net_tstamp.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

SocketError LastError() {
    // The code is copied first, because making the text may itself change errno.
    const int code = errno;
    return SocketError{code, SystemErrorText(code)};
}

// True only if the system took the option; callers that can do without it ignore the result.
bool EnableOption(int descriptor, int level, int option) {
    const int enable = 1;
    return ::setsockopt(descriptor, level, option, &enable, sizeof enable) == 0;
}

}  // namespace

QString SystemErrorText(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

std::string ReadErrorText(int code) {
    return SystemErrorText(code).toStdString();
}

bool SocketLayerAvailable() {
    // Opening a socket and closing it again is the whole test; nothing is bound.
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        return false;
    }
    ::close(descriptor);
    return true;
}

DatagramSocket::BindResult DatagramSocket::Bind(std::uint16_t port, ReceiveHandler handler, const Options& options) {
    // Non-blocking, so that no read or send stalls the event loop; close-on-exec, so that a
    // program started from this one does not inherit the port.
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        return LastError();
    }
    // No SO_REUSEADDR: a port that another socket holds must fail to bind,
    // even when that socket allows sharing.
    sockaddr_in local = SocketAddressOf({Ipv4Address::Any(), port});
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
        !EnableOption(descriptor, SOL_SOCKET, SO_BROADCAST)) {
        // Taken before the close, which may overwrite errno.
        const SocketError error = LastError();
        ::close(descriptor);
        return error;
    }
    // With port 0 the system picks a free port at the bind; asking for the name puts the real one
    // into local, and the object is built with that.
    socklen_t length = sizeof local;
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length);

    if (options.receiveQueueBytes > 0) {
        // Beyond the user's limit only a privileged process may go; a
        // refusal leaves the system's default.
        const int bytes = options.receiveQueueBytes;
        // The forced form may exceed the system's limit but needs the privilege; the plain form,
        // tried next, is cut down to that limit.
        if (::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0) {
            ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        }
    }
    if (options.reportLocalAddress) {
        EnableOption(descriptor, IPPROTO_IP, IP_PKTINFO);
    }
    // True only when drop counts were both asked for and granted.
    const bool countsQueueDrops = options.reportQueueDrops && EnableOption(descriptor, SOL_SOCKET, SO_RXQ_OVFL);
    if (options.reportTime) {
        EnableOption(descriptor, SOL_SOCKET, SO_TIMESTAMP);
    }
    // A copy, so that the object is told what the system granted rather than what was asked: the
    // sender looks for a stamp after each send only if stamping was switched on.
    Options effective = options;
    if (options.reportSendTime) {
        // A software stamp as each datagram reaches the network device, on
        // the clock received datagrams are stamped by, numbered by the
        // socket's sends, without the datagram's bytes.
        const unsigned stamping = SOF_TIMESTAMPING_TX_SOFTWARE | SOF_TIMESTAMPING_SOFTWARE | SOF_TIMESTAMPING_OPT_ID |
                                  SOF_TIMESTAMPING_OPT_TSONLY;
        effective.reportSendTime =
            ::setsockopt(descriptor, SOL_SOCKET, SO_TIMESTAMPING, &stamping, sizeof stamping) == 0;
    }
    // A reader thread wakes the event loop through a counter of the
    // system's, so that the ring is all the two threads share.
    int wakeDescriptor = -1;
    // Without a ring no counter is made and the descriptor stays -1. When making it fails, the
    // socket is all there is to close.
    if (options.ringBytes > 0 && (wakeDescriptor = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) < 0) {
        const SocketError error = LastError();
        ::close(descriptor);
        return error;
    }
    // From here the object owns both descriptors and its destructor closes them, so the failure
    // return below closes nothing itself.
    std::unique_ptr<DatagramSocket> socket(
        new DatagramSocket(descriptor, wakeDescriptor, EndpointOf(local).port, std::move(handler), effective));
    if (socket->reader_ && socket->reader_->startError() != 0) {
        const int code = socket->reader_->startError();
        return SocketError{code, SystemErrorText(code)};
    }
    socket->countsQueueDrops_ = countsQueueDrops;
    return socket;
}

DatagramSocket::DatagramSocket(int descriptor, int wakeDescriptor, std::uint16_t localPort, ReceiveHandler handler,
                               const Options& options)
    : descriptor_(descriptor),
      sender_(std::make_unique<DatagramSender>(descriptor, options.reportSendTime)),
      localPort_(localPort),
      handler_(std::move(handler)),
      options_(options),
      notifier_(descriptor, QSocketNotifier::Read) {
    takeTimer_.setSingleShot(true);
    connect(&takeTimer_, &QTimer::timeout, this, [this] { TakeFromRing(false); });
    sinceTaken_.start();
    // No ring means no reader thread: the event loop watches the socket and reads it into the
    // batch.
    if (options_.ringBytes == 0) {
        batch_ = std::make_unique<ReadBatch>(BatchSize());
        connect(&notifier_, &QSocketNotifier::activated, this, &DatagramSocket::OnReadable);
        return;
    }
    // The reader thread alone takes datagrams now; a notifier left on would keep waking the event
    // loop for them as well.
    notifier_.setEnabled(false);
    ring_ = std::make_unique<DatagramRing>(options_.ringBytes);
    wakeDescriptor_ = wakeDescriptor;
    wakeNotifier_ = std::make_unique<QSocketNotifier>(wakeDescriptor_, QSocketNotifier::Read);
    connect(wakeNotifier_.get(), &QSocketNotifier::activated, this, &DatagramSocket::OnGathered);
    // The wake runs on the reader thread, so it holds a copy of the descriptor's number and
    // touches nothing else of this object. The ring and the sender are passed by reference and
    // must outlive the thread.
    reader_ = std::make_unique<ReceiveThread>(descriptor_, localPort_, *ring_, *sender_, options_.answerer,
                                              [wake = wakeDescriptor_] { ::eventfd_write(wake, 1); });
}

DatagramSocket::~DatagramSocket() {
    // Nothing is read from a closed descriptor: the thread ends first, and
    // no notification arrives afterwards.
    reader_.reset();
    notifier_.setEnabled(false);
    ::close(descriptor_);
    // Closed only after the thread has ended, since its last act is a wake: a write to a closed
    // number could reach whatever descriptor had been given that number since.
    if (wakeNotifier_) {
        wakeNotifier_->setEnabled(false);
        ::close(wakeDescriptor_);
    }
}

std::optional<SocketError> DatagramSocket::ChangeMembership(Membership change, Ipv4Address group, int interfaceIndex,
                                                            std::optional<Ipv4Address> source) {
    // The protocol-independent requests name the interface by its index, as
    // a user names it, not by an address it may share with others or lack.
    const auto storageOf = [](Ipv4Address address) {
        // The requests want the wider, family-neutral storage: the IPv4 address fills its start,
        // and the rest, like the port, stays zero.
        const sockaddr_in socketAddress = SocketAddressOf({address, 0});
        sockaddr_storage storage{};
        std::memcpy(&storage, &socketAddress, sizeof socketAddress);
        return storage;
    };
    const bool join = change == Membership::Join;
    int result = 0;
    // With a source the membership covers that sender's datagrams only. A leave has to take the
    // same form as its join, with the same group, interface and source.
    if (source) {
        group_source_req request{};
        request.gsr_interface = static_cast<std::uint32_t>(interfaceIndex);
        request.gsr_group = storageOf(group);
        request.gsr_source = storageOf(*source);
        result = ::setsockopt(descriptor_, IPPROTO_IP, join ? MCAST_JOIN_SOURCE_GROUP : MCAST_LEAVE_SOURCE_GROUP,
                              &request, sizeof request);
    } else {
        group_req request{};
        request.gr_interface = static_cast<std::uint32_t>(interfaceIndex);
        request.gr_group = storageOf(group);
        result = ::setsockopt(descriptor_, IPPROTO_IP, join ? MCAST_JOIN_GROUP : MCAST_LEAVE_GROUP, &request,
                              sizeof request);
    }
    if (result != 0) {
        return LastError();
    }
    return std::nullopt;
}

std::optional<SocketError> DatagramSocket::SetMulticastSending(const MulticastSending& sending) {
    // By index, as the joins go: an interface's address may be shared or
    // missing.
    ip_mreqn outgoing{};
    outgoing.imr_ifindex = sending.interfaceIndex;
    const int loop = sending.loop ? 1 : 0;
    // Set in this order, stopping at the first refusal: if the time to live is refused, the
    // interface already chosen stays in force and the loop setting is untouched.
    if (::setsockopt(descriptor_, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof outgoing) != 0 ||
        ::setsockopt(descriptor_, IPPROTO_IP, IP_MULTICAST_TTL, &sending.timeToLive, sizeof sending.timeToLive) != 0 ||
        ::setsockopt(descriptor_, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) != 0) {
        return LastError();
    }
    return std::nullopt;
}

std::optional<std::uint32_t> DatagramSocket::DropsCounted() const {
    std::uint32_t memory[SK_MEMINFO_VARS]{};
    socklen_t length = sizeof memory;
    // The system writes back how many bytes it filled. The drop count is the ninth 32-bit value,
    // at index 8, so fewer than 36 bytes means that this system does not report it.
    if (::getsockopt(descriptor_, SOL_SOCKET, SO_MEMINFO, memory, &length) != 0 ||
        length < (SK_MEMINFO_DROPS + 1) * sizeof memory[0]) {
        return std::nullopt;
    }
    return memory[SK_MEMINFO_DROPS];
}

bool DatagramSocket::DatagramsWaiting() const {
    // A look that takes nothing, beside the reader thread's waiting read.
    std::uint8_t byte = 0;
    // An empty datagram gives 0 and still counts as waiting; only a negative result means that
    // there is none to take.
    return ::recv(descriptor_, &byte, sizeof byte, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC) >= 0;
}

int DatagramSocket::receiveQueueBytes() const {
    int bytes = 0;
    socklen_t length = sizeof bytes;
    ::getsockopt(descriptor_, SOL_SOCKET, SO_RCVBUF, &bytes, &length);
    // Linux doubles the size it is given to allow for its own bookkeeping: 100000 set, if within
    // the limit, reads back as 200000. If the query fails, the answer is 0.
    return bytes;
}

int DatagramSocket::ReadWaiting(int limit, int& error) {
    // One recvmmsg takes what waits, up to the limit.
    const int read = batch_->Receive(descriptor_, limit, MSG_DONTWAIT);
    if (read < 0) {
        // Nothing waiting and an interrupted call are no failures: they give -1 with error 0, so a
        // caller must look at error to tell them from a real one.
        error = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : errno;
        return -1;
    }
    for (int index = 0; index < read; ++index) {
        // Called here on the event loop's thread, in the order the batch holds the datagrams.
        handler_(batch_->At(index));
    }
    return read;
}

void DatagramSocket::AcknowledgeWake() {
    // One read takes the whole count and resets it to zero: three wakes since the last read are
    // cleared together. Without it the notifier would keep firing. The counter is non-blocking, so
    // a read at zero returns at once.
    eventfd_t wakes = 0;
    ::eventfd_read(wakeDescriptor_, &wakes);
}
