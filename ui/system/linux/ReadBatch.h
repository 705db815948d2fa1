#pragma once

#include "core/base/Datagram.h"
#include "core/base/Ipv4Endpoint.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <cstddef>
#include <memory>
#include <vector>

// What one read call may bring: up to a number of datagrams, each whole in a
// buffer of the largest datagram, with its sender and its ancillary data.
class ReadBatch {
public:
    static constexpr std::size_t LargestDatagram = LargestUdpPayload;

    explicit ReadBatch(int size);

    int size() const { return static_cast<int>(messages_.size()); }
    // Reads at most limit datagrams with one recvmmsg call and the given
    // flags; what the call returned (-1 with errno on failure).
    int Receive(int descriptor, int limit, int flags);
    // The index-th datagram of the last Receive, its bytes valid until the
    // next one.
    Datagram At(int index);
    // Whether the index-th message came from someone: a socket whose reading
    // was shut down hands out empty messages without a sender.
    bool HasSender(int index) const;

private:
    // Each buffer holds the largest datagram and one byte more, so that none
    // is ever cut short.
    static constexpr std::size_t BufferSize = LargestDatagram + 1;
    // Room for the kinds of ancillary data a read may bring: a socket that
    // asks for transmit stamps is given the receive time twice, also as the
    // three times of a stamp.
    static constexpr std::size_t ControlSpace = CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(std::uint32_t)) +
                                                CMSG_SPACE(sizeof(timeval)) + CMSG_SPACE(3 * sizeof(timespec));
    struct alignas(cmsghdr) Control {
        unsigned char bytes[ControlSpace];
    };

    std::unique_ptr<std::uint8_t[]> buffers_;
    std::vector<sockaddr_in> senders_;
    std::vector<iovec> vectors_;
    std::vector<Control> controls_;
    std::vector<mmsghdr> messages_;
};
