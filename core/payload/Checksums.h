#pragma once

#include <cstdint>
#include <span>

// The checksums a datagram can carry, as devices compute them.
namespace Checksums {

// CRC-16/MODBUS: the reflected polynomial 0x8005 from 0xFFFF, nothing
// added at the end. Modbus RTU sends it low byte first.
std::uint16_t Crc16Modbus(std::span<const std::uint8_t> bytes);

// CRC-32 as zlib, Ethernet and PNG compute it: the reflected polynomial
// 0x04C11DB7 from 0xFFFFFFFF, inverted at the end.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes);

}  // namespace Checksums
