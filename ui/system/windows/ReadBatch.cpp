#include "ui/system/windows/ReadBatch.h"

#include "ui/system/windows/WinsockSocket.h"

ReadBatch::ReadBatch(int size)
    // Not filled: a buffer's pages are taken only as far as datagrams reach
    // into them.
    : buffers_(
          std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(size) * WinsockSocket::BufferSize)),
      received_(static_cast<std::size_t>(size)) {}

int ReadBatch::Receive(SocketDescriptor descriptor, int limit) {
    int read = 0;
    for (; read < limit; ++read) {
        const std::span buffer(buffers_.get() + static_cast<std::size_t>(read) * WinsockSocket::BufferSize,
                               WinsockSocket::BufferSize);
        const auto result = WinsockSocket::Receive(descriptor, buffer);
        if (const int* code = std::get_if<int>(&result)) {
            lastError_ = *code;
            return read > 0 ? read : -1;
        }
        const auto& datagram = std::get<WinsockSocket::Received>(result);
        received_[static_cast<std::size_t>(read)] = {datagram.size, datagram.sender, datagram.localAddress,
                                                     datagram.interfaceIndex};
    }
    return read;
}

Datagram ReadBatch::At(int index) const {
    const auto slot = static_cast<std::size_t>(index);
    const Slot& received = received_[slot];
    // Windows keeps no count of a queue's drops, and the arrival time is
    // read from the clock by whoever needs it.
    return Datagram{std::span<const std::uint8_t>(buffers_.get() + slot * WinsockSocket::BufferSize, received.size),
                    received.sender,
                    received.localAddress,
                    received.interfaceIndex,
                    std::nullopt,
                    std::nullopt};
}
