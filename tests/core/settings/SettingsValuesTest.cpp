/*
 * Checks how settings are packed into one 32-bit word and unpacked again, and how numbers are read
 * from text. SplitFlags and BuildFlags are tested apart on fixed words and then against each
 * other. The two parsers differ in strictness: ParseStoredValue refuses with nullopt any text that
 * is not wholly a number in range, while ParseAtoi makes a number of whatever it gets.
 */
#include "core/settings/SettingsValues.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace {

TEST(FlagsWord, SplitTakesSendModeDisplayFormatAndBit16AndIgnoresTheRest) {
    // The low byte 01 is the send mode and the next byte 02 the display format. The upper half
    // FFFE has each bit set except bit 16, so showTransmitted has to stay false whatever its
    // neighbours hold.
    const FlagsWord flags = SplitFlags(0xFFFE0201u);
    EXPECT_EQ(flags.sendMode, SendMode::ExplicitSendWithClear);
    EXPECT_EQ(flags.displayFormat, DisplayFormat::PlainText);
    EXPECT_FALSE(flags.showTransmitted);

    const FlagsWord withBit16 = SplitFlags(0x00010905u);
    // 5 and 9 come through as they are, neither clamped nor replaced by a default.
    EXPECT_EQ(withBit16.sendMode, SendMode{5});
    EXPECT_EQ(withBit16.displayFormat, DisplayFormat{9});
    EXPECT_TRUE(withBit16.showTransmitted);

    const FlagsWord zero = SplitFlags(0);
    EXPECT_EQ(zero.sendMode, SendMode::ExplicitSend);
    EXPECT_EQ(zero.displayFormat, DisplayFormat::HexAscii);
    EXPECT_FALSE(zero.showTransmitted);
}

TEST(FlagsWord, BuildStoresNoSelectionAsZeroAndNothingAboveBit16) {
    struct Case {
        int sendMode;
        int displayFormat;
        bool showTransmitted;
        std::uint32_t expected;
    };
    // {1, 2, true} is 1 + (2 << 8) + (1 << 16) = 0x00010201. A mode or format of -1 has to be
    // turned into 0 first, as merely masking it to a byte would store FF. The row with 255 fills
    // both bytes and shows that neither spills into the next field.
    const Case cases[] = {
        {0, 0, false, 0x00000000u},  {1, 2, true, 0x00010201u},  // "Explicit Send with Clear", "Plain Text", checked
        {-1, 3, false, 0x00000300u},                             // send mode combo without selection
        {-1, -1, true, 0x00010000u},                             // both combos without selection
        {2, 1, false, 0x00000102u},  {255, 255, true, 0x0001FFFFu},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(BuildFlags({SendMode{c.sendMode}, DisplayFormat{c.displayFormat}, c.showTransmitted}), c.expected)
            << c.sendMode << " " << c.displayFormat << " " << c.showTransmitted;
    }
}

TEST(FlagsWord, SplitUndoesBuild) {
    // Starts at 0 because -1 would not survive the trip: it is stored as 0 and read back as 0.
    for (int sendMode = 0; sendMode < 3; ++sendMode) {
        for (int displayFormat = 0; displayFormat < 4; ++displayFormat) {
            for (const bool show : {false, true}) {
                const FlagsWord flags =
                    SplitFlags(BuildFlags({SendMode{sendMode}, DisplayFormat{displayFormat}, show}));
                EXPECT_EQ(flags.sendMode, SendMode{sendMode});
                EXPECT_EQ(flags.displayFormat, DisplayFormat{displayFormat});
                EXPECT_EQ(flags.showTransmitted, show);
            }
        }
    }
}

struct StoredValueCase {
    std::string_view text;
    // Refusal is nullopt and not 0, because 0 is itself a valid stored value.
    std::optional<std::uint32_t> expected;
};

// Empty, but TEST_P needs a fixture class that carries the parameter type.
class ParseStoredValueTest : public testing::TestWithParam<StoredValueCase> {};

TEST_P(ParseStoredValueTest, AcceptsOnlyAnUnsigned32BitDecimalNumber) {
    EXPECT_EQ(ParseStoredValue(GetParam().text), GetParam().expected) << "text: \"" << GetParam().text << "\"";
}

using namespace std::string_view_literals;

// 4294967295 is the largest value that fits and 4294967296 the first that does not. The text with
// a NUL is written in two pieces because "\03" would be read as one octal escape. Its sv suffix
// keeps the full length; without it the view would end at the NUL and hold "12", a valid number.
INSTANTIATE_TEST_SUITE_P(Texts, ParseStoredValueTest,
                         testing::Values(StoredValueCase{"0", 0u}, StoredValueCase{"1000", 1000u},
                                         StoredValueCase{"65535", 65535u}, StoredValueCase{"3232235796", 0xC0A80114u},
                                         StoredValueCase{"4294967295", 0xFFFFFFFFu}, StoredValueCase{"0001000", 1000u},
                                         // White space around the number is allowed, inside it not.
                                         StoredValueCase{" 42", 42u}, StoredValueCase{"42 \t", 42u},
                                         StoredValueCase{"4 2", std::nullopt},
                                         StoredValueCase{"4294967296", std::nullopt},
                                         StoredValueCase{"99999999999999999999", std::nullopt},
                                         StoredValueCase{"-1", std::nullopt}, StoredValueCase{"+5", std::nullopt},
                                         StoredValueCase{"", std::nullopt}, StoredValueCase{"   ", std::nullopt},
                                         StoredValueCase{"abc", std::nullopt}, StoredValueCase{"12abc", std::nullopt},
                                         StoredValueCase{"0x10", std::nullopt}, StoredValueCase{"1.5", std::nullopt},
                                         StoredValueCase{"1e3", std::nullopt},
                                         StoredValueCase{"12\0"
                                                         "3"sv,
                                                         std::nullopt},
                                         StoredValueCase{"\xff\xfe", std::nullopt}));

TEST(ParseAtoi, FollowsAtoi) {
    struct Case {
        std::string_view text;
        std::int32_t expected;
    };
    // White space is skipped, then one sign is taken, then digits up to the first other character.
    // So "123abc" gives 123 and "0x1F" gives 0, stopping at the x, while "+-3" and " - 3" have no
    // digit right after the sign and give 0. A NUL ends the number like any other non-digit,
    // although the view goes on past it.
    const Case cases[] = {
        {"1000", 1000},
        {"  \t\n42", 42},
        {"+7", 7},
        {"-12", -12},
        {"65536", 65536},
        {"123abc", 123},
        {"12 34", 12},
        {"", 0},
        {"abc", 0},
        {"-", 0},
        {"+-3", 0},
        {" - 3", 0},
        {"0x1F", 0},
        {"00080", 80},
        {"2147483647", std::numeric_limits<std::int32_t>::max()},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        // Beyond the limits of a 32-bit int the value saturates.
        {"2147483648", std::numeric_limits<std::int32_t>::max()},
        {"99999999999999999999999", std::numeric_limits<std::int32_t>::max()},
        {"-2147483649", std::numeric_limits<std::int32_t>::min()},
        {"-99999999999999999999999", std::numeric_limits<std::int32_t>::min()},
        {"12\0"
         "34"sv,
         12},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseAtoi(c.text), c.expected) << "text: \"" << c.text << "\"";
    }
}

}  // namespace
