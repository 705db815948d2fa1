#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// An IPv4 address: four octets, the first octet of the dotted form first. It
// crosses every layer of the program in this one form; each other form it
// takes at a border has a named conversion here (or, for the toolkit's and the
// system's own address types, once in the platform layer).
class Ipv4Address {
public:
    static constexpr std::size_t Size = 4;
    using Octets = std::array<std::uint8_t, Size>;

    constexpr Ipv4Address() = default;
    constexpr Ipv4Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) : octets_{a, b, c, d} {}
    constexpr explicit Ipv4Address(const Octets& octets) : octets_(octets) {}

    // The number the settings, the IP address control and SelectedAddress
    // hold: the first octet in the most significant byte.
    static constexpr Ipv4Address FromHostOrder(std::uint32_t number) {
        return Ipv4Address(static_cast<std::uint8_t>(number >> 24), static_cast<std::uint8_t>(number >> 16),
                           static_cast<std::uint8_t>(number >> 8), static_cast<std::uint8_t>(number));
    }
    constexpr std::uint32_t ToHostOrder() const {
        return (std::uint32_t{octets_[0]} << 24) | (std::uint32_t{octets_[1]} << 16) |
               (std::uint32_t{octets_[2]} << 8) | std::uint32_t{octets_[3]};
    }

    // Network order: the four bytes as they stand on the wire and in a socket
    // address, first octet first.
    static constexpr Ipv4Address FromNetworkBytes(std::span<const std::uint8_t, Size> bytes) {
        return Ipv4Address(bytes[0], bytes[1], bytes[2], bytes[3]);
    }
    constexpr void ToNetworkBytes(std::span<std::uint8_t, Size> bytes) const {
        for (std::size_t index = 0; index < Size; ++index) {
            bytes[index] = octets_[index];
        }
    }

    constexpr const Octets& octets() const { return octets_; }
    constexpr bool IsUnspecified() const { return ToHostOrder() == 0; }
    constexpr bool IsLoopback() const { return octets_[0] == 127; }
    // A group's address: 224.0.0.0 to 239.255.255.255, the first octet's
    // high bits 1110.
    constexpr bool IsMulticast() const { return (octets_[0] & 0xF0) == 0xE0; }

    // "a.b.c.d"
    std::string ToDotted() const;
    // Exactly four decimal numbers of 0 to 255 with at most three digits each,
    // separated by dots; nothing else.
    static std::optional<Ipv4Address> ParseDotted(std::string_view text);

    constexpr bool operator==(const Ipv4Address&) const = default;

    static constexpr Ipv4Address Any() { return {}; }
    static constexpr Ipv4Address Loopback() { return {127, 0, 0, 1}; }
    static constexpr Ipv4Address Broadcast() { return {255, 255, 255, 255}; }

private:
    Octets octets_{};
};

// The longest payload a UDP datagram over IPv4 carries: a total length of
// 65535 less the IPv4 header (20 bytes) and the UDP header (8 bytes).
constexpr std::size_t LargestUdpPayload = 65507;

// An IPv4 address and a UDP port.
struct Ipv4Endpoint {
    // A socket address as the system lays it out (sockaddr_in): the family in
    // the host's byte order, the port and the address in network order, eight
    // zero bytes.
    static constexpr std::size_t SocketAddressSize = 16;
    using SocketAddressBytes = std::array<std::uint8_t, SocketAddressSize>;
    // AF_INET, the same number on every system the program builds for.
    static constexpr std::uint16_t InternetFamily = 2;

    Ipv4Address address;
    std::uint16_t port = 0;

    SocketAddressBytes ToSocketAddressBytes() const;
    // Nothing when the bytes are no IPv4 socket address.
    static std::optional<Ipv4Endpoint> FromSocketAddressBytes(std::span<const std::uint8_t, SocketAddressSize> bytes);

    // "a.b.c.d:port"
    std::string ToString() const;

    constexpr bool operator==(const Ipv4Endpoint&) const = default;
};

// Big-endian numbers as the wire and socket addresses carry them, written
// and read byte by byte so that the host's own order never matters.
constexpr std::uint16_t ReadBigEndian16(std::span<const std::uint8_t, 2> bytes) {
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}
constexpr void WriteBigEndian16(std::span<std::uint8_t, 2> bytes, std::uint16_t value) {
    bytes[0] = static_cast<std::uint8_t>(value >> 8);
    bytes[1] = static_cast<std::uint8_t>(value);
}
constexpr std::uint32_t ReadBigEndian32(std::span<const std::uint8_t, 4> bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) |
           std::uint32_t{bytes[3]};
}
constexpr void WriteBigEndian32(std::span<std::uint8_t, 4> bytes, std::uint32_t value) {
    bytes[0] = static_cast<std::uint8_t>(value >> 24);
    bytes[1] = static_cast<std::uint8_t>(value >> 16);
    bytes[2] = static_cast<std::uint8_t>(value >> 8);
    bytes[3] = static_cast<std::uint8_t>(value);
}

// Little-endian numbers, as a capture file written on any host carries them.
constexpr std::uint16_t ReadLittleEndian16(std::span<const std::uint8_t, 2> bytes) {
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}
constexpr void WriteLittleEndian16(std::span<std::uint8_t, 2> bytes, std::uint16_t value) {
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
}
constexpr std::uint32_t ReadLittleEndian32(std::span<const std::uint8_t, 4> bytes) {
    return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16) |
           (std::uint32_t{bytes[3]} << 24);
}
constexpr void WriteLittleEndian32(std::span<std::uint8_t, 4> bytes, std::uint32_t value) {
    bytes[0] = static_cast<std::uint8_t>(value);
    bytes[1] = static_cast<std::uint8_t>(value >> 8);
    bytes[2] = static_cast<std::uint8_t>(value >> 16);
    bytes[3] = static_cast<std::uint8_t>(value >> 24);
}
