/*
 * Checks hexadecimal digits both ways, from a byte to its character and from a character to its
 * value, against tables written out here.
 */
#include "core/base/HexDigits.h"

#include <gtest/gtest.h>

#include <string>

TEST(HexDigits, EachCaseUsesTheLowFourBitsOnly) {
    const std::string upper = "0123456789ABCDEF";
    const std::string lower = "0123456789abcdef";
    for (int value = 0; value < 256; ++value) {
        const auto byte = static_cast<std::uint8_t>(value);
        // The high half of a byte must not matter: for 0xA7, value & 15 is 7, so '7' is expected
        // in either case.
        const auto low = static_cast<std::size_t>(value & 15);
        EXPECT_EQ(HexDigit(byte), upper[low]);
        EXPECT_EQ(HexDigit(byte, HexCase::Lower), lower[low]);
    }
}

TEST(HexDigits, ADigitOfEitherCaseReadsAsItsValueAndNothingElseDoes) {
    // The neighbours of each digit range in ASCII, and a byte above it.
    const struct {
        char character;
        int value;
    } cases[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'/', -1},
                 {':', -1}, {'`', -1}, {'g', -1}, {'@', -1}, {'G', -1}, {' ', -1}, {'\x80', -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(HexDigitValue(c.character), c.value) << "'" << c.character << "'";
    }
}
