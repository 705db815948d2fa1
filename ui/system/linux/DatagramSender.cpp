#include "ui/system/DatagramSender.h"

#include "ui/system/LocalTime.h"
#include "ui/system/SocketAddress.h"

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr std::int64_t MicrosecondsPerSecond = 1'000'000;
constexpr std::int64_t NanosecondsPerMicrosecond = 1'000;
// Stamps one send looks through at most: its own and those that came too
// late for the sends before it.
constexpr int MostStampReads = 16;

}  // namespace

template <class Send>
SentDatagram DatagramSender::Stamped(Send send) {
    const std::lock_guard lock(mutex_);
    const std::int64_t before = CurrentTimeMicroseconds();
    if (send() < 0) {
        return {errno, before};
    }
    return {0, stamped_ ? TakeStamp().value_or(before) : before};
}

SentDatagram DatagramSender::SendTo(std::span<const std::uint8_t> payload, const Ipv4Endpoint& destination) {
    const sockaddr_in address = SocketAddressOf(destination);
    return Stamped([&] {
        return ::sendto(descriptor_, payload.data(), payload.size(), MSG_NOSIGNAL | MSG_DONTWAIT,
                        reinterpret_cast<const sockaddr*>(&address), sizeof address);
    });
}

SentDatagram DatagramSender::SendTo(std::span<const std::uint8_t> payload, const Ipv4Endpoint& destination,
                                    int interfaceIndex, Ipv4Address interfaceAddress) {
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
    return Stamped([&] { return ::sendmsg(descriptor_, &message, MSG_NOSIGNAL | MSG_DONTWAIT); });
}

std::optional<std::int64_t> DatagramSender::TakeStamp() {
    const std::uint32_t key = nextKey_++;
    for (int reads = 0; reads < MostStampReads; ++reads) {
        alignas(cmsghdr) unsigned char control[256];
        msghdr message{};
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(descriptor_, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
            // The device has not taken the datagram yet (it waits in a
            // queue before it): its stamp will come too late.
            return std::nullopt;
        }
        std::optional<std::int64_t> time;
        std::optional<std::uint32_t> stampKey;
        for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
            if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_TIMESTAMPING) {
                scm_timestamping stamps{};
                std::memcpy(&stamps, CMSG_DATA(header), sizeof stamps);
                time = std::int64_t{stamps.ts[0].tv_sec} * MicrosecondsPerSecond +
                       stamps.ts[0].tv_nsec / NanosecondsPerMicrosecond;
            } else if (header->cmsg_level == SOL_IP && header->cmsg_type == IP_RECVERR) {
                sock_extended_err error{};
                std::memcpy(&error, CMSG_DATA(header), sizeof error);
                if (error.ee_origin == SO_EE_ORIGIN_TIMESTAMPING) {
                    stampKey = error.ee_data;
                }
            }
        }
        // The system numbers every send it took, in order. A number before
        // this send's is a late stamp of an earlier one; one after it means
        // that sends the system refused after numbering them went unseen:
        // this send is still the last one, and the count follows the system.
        if (time && stampKey && static_cast<std::int32_t>(*stampKey - key) >= 0) {
            nextKey_ = *stampKey + 1;
            return time;
        }
    }
    return std::nullopt;
}

void DatagramSender::DiscardLate() {
    if (!stamped_) {
        return;
    }
    const std::lock_guard lock(mutex_);
    alignas(cmsghdr) unsigned char control[256];
    for (int reads = 0; reads < MostStampReads; ++reads) {
        msghdr message{};
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        if (::recvmsg(descriptor_, &message, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
            return;
        }
    }
}
