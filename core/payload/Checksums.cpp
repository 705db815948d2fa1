#include "core/payload/Checksums.h"

#include <array>

namespace Checksums {
namespace {

// The polynomials bit-reversed, since both checksums take the bytes' low
// bits first.
constexpr std::uint16_t Crc16ModbusPolynomial = 0xA001;
constexpr std::uint32_t Crc32Polynomial = 0xEDB88320;

// The remainder of each byte value, so that a byte costs one lookup rather
// than eight shifts.
template <class Word>
constexpr std::array<Word, 256> ReflectedTable(Word polynomial) {
    std::array<Word, 256> table{};
    for (unsigned value = 0; value < table.size(); ++value) {
        Word remainder = static_cast<Word>(value);
        for (int bit = 0; bit < 8; ++bit) {
            remainder = static_cast<Word>((remainder & 1) != 0 ? (remainder >> 1) ^ polynomial : remainder >> 1);
        }
        table[value] = remainder;
    }
    return table;
}

constexpr auto Crc16ModbusTable = ReflectedTable<std::uint16_t>(Crc16ModbusPolynomial);
constexpr auto Crc32Table = ReflectedTable<std::uint32_t>(Crc32Polynomial);

}  // namespace

std::uint16_t Crc16Modbus(std::span<const std::uint8_t> bytes) {
    std::uint16_t crc = 0xFFFF;
    for (const std::uint8_t byte : bytes) {
        crc = static_cast<std::uint16_t>((crc >> 8) ^ Crc16ModbusTable[(crc ^ byte) & 0xFF]);
    }
    return crc;
}

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const std::uint8_t byte : bytes) {
        crc = (crc >> 8) ^ Crc32Table[(crc ^ byte) & 0xFF];
    }
    return crc ^ 0xFFFFFFFF;
}

}  // namespace Checksums
