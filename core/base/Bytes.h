#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// The bytes of a text, for the interfaces that take a datagram's bytes.
inline std::span<const std::uint8_t> AsBytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The bytes of a datagram viewed as characters, for renderings and messages.
inline std::string_view AsText(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
