#pragma once

#include "core/base/Ipv4Endpoint.h"

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#endif

#include <cstring>

// The system's IPv4 socket address and the program's endpoint, converted
// through the 16 bytes both agree on. Header-only and free of Qt, so the
// command-line tools that speak to the system directly use it too.

static_assert(sizeof(sockaddr_in) == Ipv4Endpoint::SocketAddressSize);
static_assert(AF_INET == Ipv4Endpoint::InternetFamily);

inline Ipv4Endpoint EndpointOf(const sockaddr_in& address) {
    Ipv4Endpoint::SocketAddressBytes bytes{};
    std::memcpy(bytes.data(), &address, bytes.size());
    return Ipv4Endpoint::FromSocketAddressBytes(bytes).value_or(Ipv4Endpoint{});
}

inline sockaddr_in SocketAddressOf(const Ipv4Endpoint& endpoint) {
    const Ipv4Endpoint::SocketAddressBytes bytes = endpoint.ToSocketAddressBytes();
    sockaddr_in address{};
    std::memcpy(&address, bytes.data(), bytes.size());
    return address;
}
