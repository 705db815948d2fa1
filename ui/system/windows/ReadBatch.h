#pragma once

#include "core/base/Datagram.h"
#include "ui/system/SocketDescriptor.h"

#include <cstddef>
#include <memory>
#include <vector>

// What one turn of reads may bring: up to a number of datagrams, each whole
// in a buffer of the largest datagram, with its sender and the address it
// was sent to. Winsock reads one datagram a call (WSARecvMsg): a turn reads
// until the batch is full or nothing more waits.
class ReadBatch {
public:
    explicit ReadBatch(int size);

    int size() const { return static_cast<int>(received_.size()); }
    // Reads at most limit waiting datagrams from a non-blocking socket; how
    // many, or -1 when the first read failed, with lastError() saying why.
    int Receive(SocketDescriptor descriptor, int limit);
    // The Winsock code of the last read that failed; NothingWaiting when the
    // queue was read empty.
    int lastError() const { return lastError_; }
    // The index-th datagram of the last Receive, its bytes valid until the
    // next one.
    Datagram At(int index) const;

private:
    struct Slot {
        std::size_t size = 0;
        Ipv4Endpoint sender;
        std::optional<Ipv4Address> localAddress;
        int interfaceIndex = 0;
    };

    std::unique_ptr<std::uint8_t[]> buffers_;
    std::vector<Slot> received_;
    int lastError_ = 0;
};
