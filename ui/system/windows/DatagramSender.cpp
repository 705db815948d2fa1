#include "ui/system/DatagramSender.h"

#include "ui/system/LocalTime.h"
#include "ui/system/windows/WinsockSocket.h"

// Windows gives a UDP socket no transmit stamps: the time of a send is the
// clock read just before it.

namespace {

// The error number of a Winsock code, as the Linux side gives errno.
SentDatagram SentWith(int code, std::int64_t time) {
    return {code == 0 ? 0 : WinsockSocket::ErrorNumber(code), time};
}

}  // namespace

SentDatagram DatagramSender::SendTo(std::span<const std::uint8_t> payload, const Ipv4Endpoint& destination) {
    const std::lock_guard lock(mutex_);
    const std::int64_t before = CurrentTimeMicroseconds();
    return SentWith(WinsockSocket::SendTo(descriptor_, payload, destination), before);
}

SentDatagram DatagramSender::SendTo(std::span<const std::uint8_t> payload, const Ipv4Endpoint& destination,
                                    int interfaceIndex, Ipv4Address interfaceAddress) {
    const std::lock_guard lock(mutex_);
    const std::int64_t before = CurrentTimeMicroseconds();
    return SentWith(WinsockSocket::SendTo(descriptor_, payload, destination, interfaceIndex, interfaceAddress), before);
}

std::optional<std::int64_t> DatagramSender::TakeStamp() {
    return std::nullopt;
}

void DatagramSender::DiscardLate() {}
