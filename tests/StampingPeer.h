#pragma once

#include "ReceiveMessage.h"

#include <QByteArray>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <optional>

// The far end of a test that learns the system's own times: a UDP socket on
// 127.0.0.1, on a port the system picks, that the system stamps every
// datagram it receives for. It reads without the event loop, so that a test
// sees what happens while the event loop does not run.
class StampingPeer {
public:
    struct Received {
        QByteArray bytes;
        std::uint16_t senderPort = 0;
        // The system's receive stamp, in microseconds since the Unix epoch.
        std::int64_t timeMicroseconds = 0;
    };

    StampingPeer() {
        descriptor_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = Loopback(0);
        ::bind(descriptor_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(descriptor_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        const int on = 1;
        ::setsockopt(descriptor_, SOL_SOCKET, SO_TIMESTAMP, &on, sizeof on);
    }
    ~StampingPeer() { ::close(descriptor_); }
    StampingPeer(const StampingPeer&) = delete;
    StampingPeer& operator=(const StampingPeer&) = delete;

    std::uint16_t port() const { return port_; }

    // Sends to port on 127.0.0.1; the clock read just before the send.
    std::int64_t SendTo(std::uint16_t port, const QByteArray& bytes) {
        const sockaddr_in address = Loopback(port);
        const std::int64_t before = Now();
        ::sendto(descriptor_, bytes.constData(), static_cast<std::size_t>(bytes.size()), 0,
                 reinterpret_cast<const sockaddr*>(&address), sizeof address);
        return before;
    }

    // The next datagram, waited for at most timeoutMs; nothing when none
    // came.
    std::optional<Received> Receive(int timeoutMs = 5000) {
        sockaddr_in sender{};
        std::int64_t time = 0;
        const auto bytes = ReceiveMessage(descriptor_, timeoutMs, sender, [&time](const cmsghdr& header) {
            if (header.cmsg_level == SOL_SOCKET && header.cmsg_type == SO_TIMESTAMP) {
                timeval stamp{};
                std::memcpy(&stamp, CMSG_DATA(&header), sizeof stamp);
                time = std::int64_t{stamp.tv_sec} * 1'000'000 + stamp.tv_usec;
            }
        });
        if (!bytes) {
            return std::nullopt;
        }
        return Received{*bytes, ntohs(sender.sin_port), time};
    }

    // The clock the system stamps datagrams by, in microseconds since the
    // Unix epoch.
    static std::int64_t Now() {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return std::int64_t{now.tv_sec} * 1'000'000 + now.tv_nsec / 1000;
    }

private:
    static sockaddr_in Loopback(std::uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

    int descriptor_ = -1;
    std::uint16_t port_ = 0;
};
