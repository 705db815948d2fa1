#pragma once

#include "core/base/Ipv4Endpoint.h"
#include "ui/system/SocketDescriptor.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

// A datagram handed to the system: 0 or the system's error number, and when
// it was sent, in microseconds since the Unix epoch.
struct SentDatagram {
    int error = 0;
    std::int64_t timeMicroseconds = 0;
};

// Sends from one socket, from the event loop and from the socket's reader
// thread alike, and tells when each datagram left: the system's transmit
// stamp where it gives one (Linux: a software stamp taken as the datagram is
// handed to the network device, read from the socket's error queue right
// after the send), else the clock read just before the send.
//
// Both threads send on the socket, and the system numbers its stamps by
// the socket's sends in order: a send and the reading of its stamp happen
// under one lock, so that no stamp is credited to another's send. A stamp
// that comes too late for its send is thrown away.
class DatagramSender {
public:
    // stamped: the socket asks the system for transmit stamps (linux/
    // DatagramSocket).
    DatagramSender(SocketDescriptor descriptor, bool stamped) : descriptor_(descriptor), stamped_(stamped) {}

    DatagramSender(const DatagramSender&) = delete;
    DatagramSender& operator=(const DatagramSender&) = delete;

    // Never waits for room to send, also while the reader thread has the
    // socket waiting in its reads.
    SentDatagram SendTo(std::span<const std::uint8_t> payload, const Ipv4Endpoint& destination);
    // Out of the given interface, from its address; the way a broadcast
    // reaches every network, not just the routed one.
    SentDatagram SendTo(std::span<const std::uint8_t> payload, const Ipv4Endpoint& destination, int interfaceIndex,
                        Ipv4Address interfaceAddress);
    // Throws away stamps that came after their send had given up on them:
    // the socket reports an error while any waits, so that a thread that
    // waits for its reads would wake without end.
    void DiscardLate();

    bool stamped() const { return stamped_; }

private:
    // Makes a send (send() gives the system call's result) under the lock,
    // and times it by its stamp, else by the clock read just before it.
    template <class Send>
    SentDatagram Stamped(Send send);
    // The stamp of the send just made, read under the lock; nothing when it
    // has not come yet.
    std::optional<std::int64_t> TakeStamp();

    SocketDescriptor descriptor_;
    bool stamped_;
    std::mutex mutex_;
    // The number the system gives the next send's stamp.
    std::uint32_t nextKey_ = 0;
};
