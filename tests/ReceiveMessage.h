#pragma once

#include <QByteArray>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <optional>

// Reads the next datagram of a test's own socket with its sender and its
// ancillary data, waiting at most timeoutMs, without the event loop: nothing
// when none came. onControl sees each control message the system attached.
template <class OnControl>
std::optional<QByteArray> ReceiveMessage(int descriptor, int timeoutMs, sockaddr_in& sender, OnControl onControl) {
    pollfd readable{descriptor, POLLIN, 0};
    if (::poll(&readable, 1, timeoutMs) <= 0) {
        return std::nullopt;
    }
    char buffer[65536];
    iovec vector{buffer, sizeof buffer};
    // Room for the few kinds of data a test asks for: a stamp, a time to live.
    alignas(cmsghdr) unsigned char control[256];
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t size = ::recvmsg(descriptor, &message, 0);
    if (size < 0) {
        return std::nullopt;
    }
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
        onControl(*header);
    }
    return QByteArray(buffer, static_cast<qsizetype>(size));
}
