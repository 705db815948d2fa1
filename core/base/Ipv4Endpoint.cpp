/*
 * Converts IPv4 addresses and endpoints to and from dotted text and the system's 16-byte socket
 * address. Both parsing directions return nothing for input they refuse, never a partly filled
 * value.
 */
#include "core/base/Ipv4Endpoint.h"

#include <bit>
#include <charconv>

namespace {

constexpr std::size_t FamilyOffset = 0;
constexpr std::size_t PortOffset = 2;
constexpr std::size_t AddressOffset = 4;

}  // namespace

std::string Ipv4Address::ToDotted() const {
    std::string text;
    text.reserve(15);
    for (std::size_t index = 0; index < Size; ++index) {
        if (index > 0) {
            text += '.';
        }
        text += std::to_string(octets_[index]);
    }
    return text;
}

std::optional<Ipv4Address> Ipv4Address::ParseDotted(std::string_view text) {
    Octets octets{};
    const char* position = text.data();
    const char* const end = text.data() + text.size();
    for (std::size_t index = 0; index < Size; ++index) {
        if (index > 0) {
            if (position == end || *position != '.') {
                return std::nullopt;
            }
            ++position;
        }
        unsigned value = 0;
        const auto [after, error] = std::from_chars(position, end, value);
        // Reading into an unsigned takes no sign or space, and an empty part is an error. The
        // digit limit refuses 0001, which the value check alone would let through; 001 passes as
        // 1.
        if (error != std::errc{} || after == position || after - position > 3 || value > 255) {
            return std::nullopt;
        }
        octets[index] = static_cast<std::uint8_t>(value);
        position = after;
    }
    // Whatever follows the fourth number, even a space or a dot, refuses the whole text.
    if (position != end) {
        return std::nullopt;
    }
    return Ipv4Address(octets);
}

Ipv4Endpoint::SocketAddressBytes Ipv4Endpoint::ToSocketAddressBytes() const {
    // Zeroing the array also supplies the eight zero bytes at the end.
    SocketAddressBytes bytes{};
    // The family is a number in the host's own order.
    if constexpr (std::endian::native == std::endian::little) {
        bytes[FamilyOffset] = static_cast<std::uint8_t>(InternetFamily);
        bytes[FamilyOffset + 1] = static_cast<std::uint8_t>(InternetFamily >> 8);
    } else {
        WriteBigEndian16(std::span(bytes).subspan<FamilyOffset, 2>(), InternetFamily);
    }
    // Port 8080 is 0x1F90 and is stored as 0x1F, 0x90 on every host.
    WriteBigEndian16(std::span(bytes).subspan<PortOffset, 2>(), port);
    address.ToNetworkBytes(std::span(bytes).subspan<AddressOffset, Ipv4Address::Size>());
    return bytes;
}

std::optional<Ipv4Endpoint> Ipv4Endpoint::FromSocketAddressBytes(
    std::span<const std::uint8_t, SocketAddressSize> bytes) {
    const std::uint16_t family = std::endian::native == std::endian::little
                                     ? static_cast<std::uint16_t>(bytes[FamilyOffset] | (bytes[FamilyOffset + 1] << 8))
                                     : ReadBigEndian16(bytes.subspan<FamilyOffset, 2>());
    // The family alone decides; the last eight bytes are not looked at.
    if (family != InternetFamily) {
        return std::nullopt;
    }
    return Ipv4Endpoint{Ipv4Address::FromNetworkBytes(bytes.subspan<AddressOffset, Ipv4Address::Size>()),
                        ReadBigEndian16(bytes.subspan<PortOffset, 2>())};
}

std::string Ipv4Endpoint::ToString() const {
    return address.ToDotted() + ':' + std::to_string(port);
}
