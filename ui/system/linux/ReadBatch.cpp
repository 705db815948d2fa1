/*
 * Reads a batch of datagrams from a socket with one system call and hands each out with its sender
 * and ancillary data. The constructor ties every message header to its own slot of the byte,
 * sender, vector and control storage, so Receive only has to reset lengths before it reads. At and
 * HasSender then look at what the kernel left in a slot, which has meaning only for an index below
 * the count the last Receive returned.
 */
#include "ui/system/linux/ReadBatch.h"

#include "ui/system/SocketAddress.h"

#include <sys/time.h>

#include <cstring>

namespace {

constexpr std::int64_t MicrosecondsPerSecond = 1'000'000;

}  // namespace

ReadBatch::ReadBatch(int size)
    // Not filled: a buffer's pages are taken only as far as datagrams reach
    // into them.
    : buffers_(std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(size) * BufferSize)),
      senders_(static_cast<std::size_t>(size)),
      vectors_(static_cast<std::size_t>(size)),
      controls_(static_cast<std::size_t>(size)),
      messages_(static_cast<std::size_t>(size)) {
    // The headers keep raw pointers into the other members, so none of those may be resized after
    // this loop.
    for (std::size_t index = 0; index < messages_.size(); ++index) {
        vectors_[index] = {buffers_.get() + index * BufferSize, BufferSize};
        msghdr& header = messages_[index].msg_hdr;
        header.msg_name = &senders_[index];
        header.msg_iov = &vectors_[index];
        header.msg_iovlen = 1;
        header.msg_control = controls_[index].bytes;
    }
}

int ReadBatch::Receive(int descriptor, int limit, int flags) {
    for (int index = 0; index < limit; ++index) {
        // The kernel overwrites both lengths with what it stored. Unless set back to full
        // capacity, a message without ancillary data would leave no room for the next one's in
        // that slot. The index is unchecked: limit must not exceed size().
        msghdr& header = messages_[static_cast<std::size_t>(index)].msg_hdr;
        header.msg_namelen = sizeof(sockaddr_in);
        header.msg_controllen = ControlSpace;
    }
    return ::recvmmsg(descriptor, messages_.data(), static_cast<unsigned>(limit), flags, nullptr);
}

bool ReadBatch::HasSender(int index) const {
    // Receive set this length to a full address beforehand, so a zero comes from the kernel.
    return messages_[static_cast<std::size_t>(index)].msg_hdr.msg_namelen != 0;
}

Datagram ReadBatch::At(int index) {
    const auto slot = static_cast<std::size_t>(index);
    msghdr& message = messages_[slot].msg_hdr;
    Datagram datagram{std::span<const std::uint8_t>(buffers_.get() + slot * BufferSize,
                                                    static_cast<std::size_t>(messages_[slot].msg_len)),
                      EndpointOf(senders_[slot]),
                      {},
                      0,
                      {},
                      {}};
    // A field whose control message did not come keeps its empty value from above.
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
            in_pktinfo information{};
            // Copied out rather than cast, as CMSG_DATA is not sure to be aligned for the type.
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
            // Widened before multiplying, so a 32-bit time_t cannot overflow: 2 s and 500 µs give
            // 2,000,500.
            datagram.timeMicroseconds = std::int64_t{time.tv_sec} * MicrosecondsPerSecond + time.tv_usec;
        }
    }
    return datagram;
}
