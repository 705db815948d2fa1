#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Reads a fuzzer's input front to back as a sequence of steps. Numbers are
// big-endian, so that a seed file reads the way the wire format does. A read
// past the end takes what is left (a shorter span, a number of fewer bytes,
// 0 when nothing is left), never a byte outside the input.
class FuzzInput {
public:
    FuzzInput(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

    bool empty() const { return rest_.empty(); }

    std::uint8_t Byte() { return static_cast<std::uint8_t>(Number(1)); }
    std::uint16_t Word() { return static_cast<std::uint16_t>(Number(2)); }
    std::uint32_t DoubleWord() { return static_cast<std::uint32_t>(Number(4)); }

    // At most count bytes: fewer when the input ends first.
    std::span<const std::uint8_t> Bytes(std::size_t count) {
        const std::size_t taken = count < rest_.size() ? count : rest_.size();
        const auto bytes = rest_.first(taken);
        rest_ = rest_.subspan(taken);
        return bytes;
    }

private:
    std::uint64_t Number(std::size_t size) {
        std::uint64_t value = 0;
        for (const std::uint8_t byte : Bytes(size)) {
            value = (value << 8) | byte;
        }
        return value;
    }

    std::span<const std::uint8_t> rest_;
};
