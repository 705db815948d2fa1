#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Where a saved datagram goes, as written: "HOST:PORT", HOST a dotted IPv4
// address or a name, the port from 1 to 65535. A name is looked up when the
// datagram is sent, not here.
struct HostAndPort {
    // A host name is at most 253 characters in the DNS.
    static constexpr std::size_t LongestHost = 253;

    std::string host;
    std::uint16_t port = 0;

    // Nothing when the text is no HOST:PORT: HOST is letters, digits, '.',
    // '-' and '_'; PORT decimal digits.
    static std::optional<HostAndPort> Parse(std::string_view text);
    // "HOST:PORT"
    std::string ToString() const;

    bool operator==(const HostAndPort&) const = default;
};
