#include "core/payload/Checksums.h"

#include "CrcReference.h"
#include "core/base/Bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Checksums, CheckValuesOfTheCatalogue) {
    const auto check = AsBytes("123456789");
    EXPECT_EQ(Checksums::Crc16Modbus(check), 0x4B37);
    EXPECT_EQ(Checksums::Crc32(check), 0xCBF43926u);
    // The reference agrees, so that the comparisons below mean something.
    EXPECT_EQ(Crc16ModbusModel.Compute(check), 0x4B37u);
    EXPECT_EQ(Crc32Model.Compute(check), 0xCBF43926u);
}

TEST(Checksums, AgreeWithTheBitwiseReferenceOnEveryKindOfInput) {
    Bytes everyByte(256);
    for (std::size_t value = 0; value < everyByte.size(); ++value) {
        everyByte[value] = static_cast<std::uint8_t>(value);
    }
    std::vector<Bytes> inputs{
        {},
        {0x00},
        {0xFF},
        {0x01, 0x06, 0x00, 0x01, 0x00, 0x03},  // a Modbus RTU request without its CRC
        Bytes(1400, 0x00),
        Bytes(1400, 0xFF),
        everyByte,
    };
    std::mt19937 random(20);
    for (int count = 0; count < 40; ++count) {
        Bytes input(random() % 2049);
        for (std::uint8_t& byte : input) {
            byte = static_cast<std::uint8_t>(random());
        }
        inputs.push_back(input);
    }
    for (const Bytes& input : inputs) {
        EXPECT_EQ(Checksums::Crc16Modbus(input), Crc16ModbusModel.Compute(input)) << input.size() << " bytes";
        EXPECT_EQ(Checksums::Crc32(input), Crc32Model.Compute(input)) << input.size() << " bytes";
    }
}

// A Modbus frame with its CRC appended low byte first has the remainder 0,
// which is how a receiver checks it.
TEST(Checksums, AModbusFrameWithItsCrcLeavesNoRemainder) {
    Bytes frame{0x01, 0x06, 0x00, 0x01, 0x00, 0x03};
    const std::uint16_t crc = Checksums::Crc16Modbus(frame);
    frame.push_back(static_cast<std::uint8_t>(crc));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    EXPECT_EQ(Checksums::Crc16Modbus(frame), 0);
}

}  // namespace
