/*
 * Checks how typed text becomes the bytes to send in three forms: plain text, text with escapes,
 * and hex bytes. Most tests are tables of cases, run through ExpectParses where the input must
 * give exact bytes, or through ExpectFails where it must give a position and a message. The others
 * cover counting characters, formatting bytes so that they parse back, reading a stored form
 * number, and the example texts offered as placeholders. The tests share no state, so they can run
 * in any order.
 */
#include "core/payload/ByteForms.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace ByteForms;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the view's full length, so a zero byte inside it is kept. A view made from a plain
// literal ends at the first zero, however, so a case with one must give its length.
Bytes ToBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

struct ValidCase {
    std::string_view text;
    Bytes expected;
};

// characterIndex counts from 0 and the column in the message from 1: the fault in abcd\q has index
// 4 and column 5. A new row must keep the two one apart.
struct InvalidCase {
    std::string_view text;
    std::size_t characterIndex;
    std::string_view message;
};

void ExpectParses(SendBytesForm form, const ValidCase& valid) {
    const ByteFormResult result = Parse(valid.text, form);
    // The message is read only if the check fails, which is just when there is an error to read it
    // from.
    EXPECT_FALSE(result.error) << '"' << valid.text << "\": " << result.error->message;
    EXPECT_EQ(result.bytes, valid.expected) << '"' << valid.text << '"';
}

void ExpectFails(SendBytesForm form, const InvalidCase& invalid) {
    const ByteFormResult result = Parse(invalid.text, form);
    // ASSERT leaves only this helper, before the lines below read an error that isn't there. The
    // caller's loop still goes on to its next case.
    ASSERT_TRUE(result.error) << '"' << invalid.text << "\" parsed";
    EXPECT_EQ(result.error->characterIndex, invalid.characterIndex) << '"' << invalid.text << '"';
    EXPECT_EQ(result.error->message, invalid.message) << '"' << invalid.text << '"';
    // A failed parse hands back no bytes, not even those read before the fault: 01 G0 must not
    // leave 01 behind.
    EXPECT_TRUE(result.bytes.empty());
}

TEST(ByteForms, TextIsItsOwnBytesWhateverItHolds) {
    // The last row passes the length 2 because the literal starts with a zero byte and would
    // otherwise be read as empty.
    const ValidCase cases[] = {
        {"", {}},
        {"Hello", ToBytes("Hello")},
        {"a\\x41\\n", ToBytes("a\\x41\\n")},
        {"\xC3\xA9", {0xC3, 0xA9}},
        {"\xFF\xC0", {0xFF, 0xC0}},  // not UTF-8, still sent as it is
        {std::string_view("\0z", 2), {0x00, 'z'}},
    };
    for (const ValidCase& valid : cases) {
        ExpectParses(SendBytesForm::Text, valid);
    }
}

TEST(ByteForms, EscapesStandForTheirBytesAndTheRestIsCopied) {
    // An escape ends as soon as it is complete, and what follows is copied. So \x414 is the byte
    // 41 and then the character 4, and \\x41 is one backslash and then the three characters x41.
    const ValidCase cases[] = {
        {"", {}},
        {"Hello\\r\\n", {'H', 'e', 'l', 'l', 'o', 0x0D, 0x0A}},
        {"\\\\ \\n \\r \\t \\0 \\\"", {0x5C, ' ', 0x0A, ' ', 0x0D, ' ', 0x09, ' ', 0x00, ' ', 0x22}},
        {"\\x01\\xa0\\xFF\\xfF\\x00", {0x01, 0xA0, 0xFF, 0xFF, 0x00}},
        {"\\x414", {0x41, '4'}},  // exactly two digits
        {"\\01", {0x00, '1'}},    // \0 takes no digits
        {"\\\\x41", {0x5C, 'x', '4', '1'}},
        {"\"quoted\"", ToBytes("\"quoted\"")},
        {"\xC3\xA9\\t\xE2\x82\xAC", {0xC3, 0xA9, 0x09, 0xE2, 0x82, 0xAC}},
        {"\xFF\\n", {0xFF, 0x0A}},  // a byte that is no character is copied
    };
    for (const ValidCase& valid : cases) {
        ExpectParses(SendBytesForm::TextWithEscapes, valid);
    }
}

TEST(ByteForms, EscapeErrorsNameTheEscapeAndItsColumnInCharacters) {
    // The row with an accented letter, a euro sign and an emoji has 2 + 3 + 4 = 9 bytes before its
    // backslash but expects index 3. In \n\x41\z the typed lengths 2 + 4 put the fault at index 6,
    // although the two escapes stand for two bytes.
    const InvalidCase cases[] = {
        {"abcd\\q", 4, "'\\q' at column 5 is not an escape"},
        {"abcd\\x4", 4, "'\\x4' at column 5 needs two hex digits"},
        {"abcd\\x4G", 4, "'\\x4' at column 5 needs two hex digits"},
        {"\\xG1", 0, "'\\x' at column 1 needs two hex digits"},
        {"\\x", 0, "'\\x' at column 1 needs two hex digits"},
        {"abcdefgh\\", 8, "'\\' at column 9 has nothing to escape"},
        {"\\X41", 0, "'\\X' at column 1 is not an escape"},
        // Characters of two, three and four bytes before the fault count one
        // column each; so do escapes by their typed length.
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\\q", 3, "'\\q' at column 4 is not an escape"},
        {"\\n\\x41\\z", 6, "'\\z' at column 7 is not an escape"},
        {"\xE2\x82\xAC\xE2\x82\xAC\\x4", 2, "'\\x4' at column 3 needs two hex digits"},
        // The escaped character is quoted whole, or as U+FFFD when it is no
        // character, so the message stays UTF-8.
        {"\\\xC3\xA9", 0, "'\\\xC3\xA9' at column 1 is not an escape"},
        {"ok\\\xFF", 2, "'\\\xEF\xBF\xBD' at column 3 is not an escape"},
        {"\xFF\xFF\\", 2, "'\\' at column 3 has nothing to escape"},
    };
    for (const InvalidCase& invalid : cases) {
        ExpectFails(SendBytesForm::TextWithEscapes, invalid);
    }
}

TEST(ByteForms, HexBytesTakePairsWithOrWithoutSeparatorsAndPrefixes) {
    const Bytes a0ff{0x01, 0xA0, 0xFF};
    // A prefix is optional for each pair by itself: 0x010xa0ff reads as 0x01, 0xa0 and a bare ff.
    // Separators may also lead, trail or stand alone, and text made of nothing else is valid and
    // gives no bytes.
    const ValidCase cases[] = {
        {"01 A0 ff", a0ff},
        {"01:a0:FF", a0ff},
        {"0x01,0xA0", {0x01, 0xA0}},
        {"0x01, 0XA0, 0xff", a0ff},
        {"01a0ff", a0ff},
        {"01-a0-ff", a0ff},
        {"0x010xa0ff", a0ff},
        {" 01\t a0\r\nff ", a0ff},
        {"00", {0x00}},
        {"", {}},
        {" :,-\n", {}},
    };
    for (const ValidCase& valid : cases) {
        ExpectParses(SendBytesForm::HexBytes, valid);
    }
}

TEST(ByteForms, HexErrorsNameTheCharacterAndItsColumn) {
    // Pairs are taken from the left, so 0A1 reads 0A and blames the 1 at index 2. A separator ends
    // a pair: in 1 02 it is the first 1 that is half a byte, and the digits aren't regrouped as 10
    // 2. A fault after a prefix is placed at the prefix's 0, not at the missing digit.
    const InvalidCase cases[] = {
        {"01 G0", 3, "'G' at column 4 is not a hex digit"},
        {"AG", 1, "'G' at column 2 is not a hex digit"},
        {"01;02", 2, "';' at column 3 is not a hex digit"},
        {"01 a0 A", 6, "'A' at column 7 is half a byte: hex bytes take two digits"},
        {"1 02", 0, "'1' at column 1 is half a byte: hex bytes take two digits"},
        {"0A1", 2, "'1' at column 3 is half a byte: hex bytes take two digits"},
        {"A-B", 0, "'A' at column 1 is half a byte: hex bytes take two digits"},
        {"0x", 0, "'0x' at column 1 needs two hex digits"},
        {"0x 01", 0, "'0x' at column 1 needs two hex digits"},
        {"01 0X1", 3, "'0X1' at column 4 needs two hex digits"},
        {"0xx1", 0, "'0x' at column 1 needs two hex digits"},
        {"01 \xC3\xA9", 3, "'\xC3\xA9' at column 4 is not a hex digit"},
        {"\xF0\x9F\x98\x80", 0, "'\xF0\x9F\x98\x80' at column 1 is not a hex digit"},
        {"\xFF", 0, "'\xEF\xBF\xBD' at column 1 is not a hex digit"},
    };
    for (const InvalidCase& invalid : cases) {
        ExpectFails(SendBytesForm::HexBytes, invalid);
    }
}

TEST(ByteForms, CharactersAreCodePointsAndEachBrokenByteIsOne) {
    // The last text is split into two literals because a hex escape takes as many hex digits as
    // follow it: joined up, the A would become part of \x82. Its count is 3, one for each of the
    // two bytes of the unfinished character and one for the A.
    const struct {
        std::string_view text;
        std::size_t count;
    } cases[] = {
        {"", 0},
        {"a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 4},
        {"\xFF\xC3", 2},          // a stray byte; a lead byte at the end
        {"\xC0\x80", 2},          // an overlong form
        {"\xED\xA0\x80", 3},      // a surrogate
        {"\xF4\x90\x80\x80", 4},  // above U+10FFFF
        {"\xE2\x82"
         "A",
         3},  // a character cut short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CharacterCount(c.text), c.count) << '"' << c.text << '"';
    }
}

TEST(ByteForms, FormattedBytesParseBackToTheSameBytes) {
    // Hex output is upper case with one space between bytes and none at the end.
    EXPECT_EQ(FormatHexBytes(Bytes{0x01, 0xA0, 0xFF}), "01 A0 FF");
    EXPECT_EQ(FormatHexBytes(Bytes{}), "");
    // Bytes with a short escape use it, zero included. 7F and 80 are written as \x and two digits,
    // while the space and the tilde, at the two ends of printable ASCII, stay as they are.
    EXPECT_EQ(FormatEscapedText(Bytes{'H', 'i', '\\', '"', 0x0A, 0x0D, 0x09, 0x00, 0x7F, 0x80, ' ', '~'}),
              "Hi\\\\\\\"\\n\\r\\t\\0\\x7F\\x80 ~");

    Bytes everyByte(256);
    // The counter must be wider than a byte: a uint8_t would wrap from 255 to 0 and never reach
    // 256.
    for (std::size_t value = 0; value < everyByte.size(); ++value) {
        everyByte[value] = static_cast<std::uint8_t>(value);
    }
    // The fixed seed gives the same buffers on every run, so a failure can be repeated.
    std::mt19937 random(20240611);
    std::vector<Bytes> buffers{everyByte, Bytes{}};
    for (int count = 0; count < 50; ++count) {
        // Lengths run from 0 to 299.
        Bytes buffer(random() % 300);
        for (std::uint8_t& byte : buffer) {
            byte = static_cast<std::uint8_t>(random());
        }
        buffers.push_back(buffer);
    }
    for (const Bytes& buffer : buffers) {
        const ByteFormResult hex = ParseHexBytes(FormatHexBytes(buffer));
        ASSERT_FALSE(hex.error) << hex.error->message;
        EXPECT_EQ(hex.bytes, buffer);
        // This catches a short escape that swallows what follows it. A zero byte before the digit
        // 1, for example, must come back as two bytes.
        const ByteFormResult escaped = ParseEscapedText(FormatEscapedText(buffer));
        ASSERT_FALSE(escaped.error) << escaped.error->message;
        EXPECT_EQ(escaped.bytes, buffer);
    }
}

TEST(ByteForms, StoredNumbersThatNameNoFormAreText) {
    // The row with 1 << 32 | 1 is 4294967297, whose low 32 bits are 1. It must read as Text, so
    // the number has to be checked before it is narrowed; otherwise it would pass for
    // TextWithEscapes.
    const struct {
        std::int64_t stored;
        SendBytesForm form;
    } cases[] = {
        {0, SendBytesForm::Text},
        {1, SendBytesForm::TextWithEscapes},
        {2, SendBytesForm::HexBytes},
        {3, SendBytesForm::Text},
        {-1, SendBytesForm::Text},
        {std::int64_t{1} << 32 | 1, SendBytesForm::Text},
        {std::numeric_limits<std::int64_t>::min(), SendBytesForm::Text},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormFromStored(c.stored), c.form) << c.stored;
    }
}

// The examples in the empty send buffer are valid in their own form.
TEST(ByteForms, PlaceholderExamplesParseInTheirForm) {
    EXPECT_TRUE(Placeholder(SendBytesForm::Text).empty());
    EXPECT_EQ(Placeholder(SendBytesForm::TextWithEscapes), TextWithEscapesPlaceholder);
    EXPECT_EQ(Placeholder(SendBytesForm::HexBytes), HexBytesPlaceholder);

    // Skips the five characters of "e.g. " and parses the rest to its end, so nothing but hex
    // bytes and separators may follow the examples in that placeholder.
    const ByteFormResult hex = ParseHexBytes(HexBytesPlaceholder.substr(HexBytesPlaceholder.find("e.g. ") + 5));
    ASSERT_FALSE(hex.error);
    EXPECT_EQ(hex.bytes, (Bytes{0x01, 0xA0, 0xFF}));
    const std::string_view examples = TextWithEscapesPlaceholder.substr(TextWithEscapesPlaceholder.find("e.g. ") + 5);
    const ByteFormResult escaped = ParseEscapedText(examples);
    ASSERT_FALSE(escaped.error);
    // The word between the two examples is parsed along with them, which is why " or " is among
    // the expected bytes.
    EXPECT_EQ(escaped.bytes, ToBytes("Hello\r\n or \x01"));
}

}  // namespace
