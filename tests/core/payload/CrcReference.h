#pragma once

#include <cstdint>
#include <span>

// A CRC as its published parameters define it, computed bit by bit with the
// polynomial in its normal (not reflected) form: written apart from the
// program's table-driven code so that the two check each other.
struct CrcModel {
    int width;
    std::uint32_t polynomial;
    std::uint32_t initial;
    bool reflectIn;
    bool reflectOut;
    std::uint32_t finalXor;

    std::uint32_t Compute(std::span<const std::uint8_t> bytes) const {
        const std::uint32_t topBit = 1u << (width - 1);
        const std::uint32_t mask = width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
        std::uint32_t crc = initial;
        for (const std::uint8_t byte : bytes) {
            const std::uint32_t in = reflectIn ? Reflect(byte, 8) : byte;
            crc ^= in << (width - 8);
            for (int bit = 0; bit < 8; ++bit) {
                crc = (crc & topBit) != 0 ? (crc << 1) ^ polynomial : crc << 1;
                crc &= mask;
            }
        }
        if (reflectOut) {
            crc = Reflect(crc, width);
        }
        return (crc ^ finalXor) & mask;
    }

    static std::uint32_t Reflect(std::uint32_t value, int bits) {
        std::uint32_t reflected = 0;
        for (int bit = 0; bit < bits; ++bit) {
            if ((value >> bit) & 1) {
                reflected |= 1u << (bits - 1 - bit);
            }
        }
        return reflected;
    }
};

// The catalogue's parameters of the two checksums.
constexpr CrcModel Crc16ModbusModel{16, 0x8005, 0xFFFF, true, true, 0x0000};
constexpr CrcModel Crc32Model{32, 0x04C11DB7, 0xFFFFFFFF, true, true, 0xFFFFFFFF};
