/*
 * Feeds payloads and pattern texts to ReplyMatch and checks what is found, how a match describes
 * itself and how malformed hex is refused. Find answers with the offset and length of the matching
 * bytes, or with nullopt. The two hex factories return a variant of a match or a ByteFormError,
 * since their text can be malformed, so the tests unwrap it with std::get, which throws if the
 * other alternative is held. The tests share no state, and most run a table of cases through one
 * loop.
 */
#include "core/payload/ReplyMatch.h"

#include "core/base/Bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ReplyMatch, ContainsAndHexPrefixFindTheirBytes) {
    const ReplyMatch ok = ReplyMatch::Contains("OK");
    const ReplyMatch ack = std::get<ReplyMatch>(ReplyMatch::HexPrefix("06:01"));
    const struct {
        // A reference, so the matches declared above have to outlive the table.
        const ReplyMatch& match;
        Bytes payload;
        // Offset, then length: in 00 'x' 'O' 'K' 0D the text starts at index 2 and takes 2 bytes,
        // hence {2, 2}. Contains looks anywhere in the payload, a hex prefix at its start alone,
        // so 00 06 01 is no match for 06 01.
        std::optional<ReplyMatch::Span> found;
    } cases[] = {
        {ok, {'O', 'K'}, ReplyMatch::Span{0, 2}},
        {ok, {0x00, 'x', 'O', 'K', '\r'}, ReplyMatch::Span{2, 2}},
        {ok, {'O', 'k'}, std::nullopt},
        {ok, {'O'}, std::nullopt},
        {ok, {}, std::nullopt},
        {ack, {0x06, 0x01}, ReplyMatch::Span{0, 2}},
        {ack, {0x06, 0x01, 0xFF}, ReplyMatch::Span{0, 2}},
        {ack, {0x00, 0x06, 0x01}, std::nullopt},
        {ack, {0x06}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.match.Find(c.payload), c.found) << c.match.Description() << " in " << c.payload.size();
    }
    // A regular expression is the Qt layer's to match.
    EXPECT_EQ(ReplyMatch::Regex(".*").Find(AsBytes("x")), std::nullopt);
}

TEST(ReplyMatch, DescriptionsQuoteWhatIsExpectedOnOneLine) {
    const struct {
        ReplyMatch match;
        // Control characters come out as escapes, which keeps the text on one line, while the two
        // bytes of a UTF-8 character stay as they are. Long values are cut and end in an ellipsis
        // (E2 80 A6): 50 letters to 40, 17 hex bytes to 16. Hex is rewritten in capitals with
        // spaces, whatever its input looked like.
        std::string description;
    } cases[] = {
        {ReplyMatch::Contains("OK"), "containing 'OK'"},
        {ReplyMatch::Contains("OK\r\n"), "containing 'OK\\r\\n'"},
        {ReplyMatch::Contains("caf\xC3\xA9"), "containing 'caf\xC3\xA9'"},
        {ReplyMatch::Contains(std::string(50, 'a')), "containing '" + std::string(40, 'a') + "\xE2\x80\xA6'"},
        {std::get<ReplyMatch>(ReplyMatch::HexPrefix("0601")), "starting with 06 01"},
        {std::get<ReplyMatch>(ReplyMatch::HexPrefix("00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10")),
         "starting with 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\xE2\x80\xA6"},
        {ReplyMatch::Regex("^v[0-9]+\\.[0-9]+"), "matching '^v[0-9]+\\.[0-9]+'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.match.Description(), c.description);
    }
}

TEST(ReplyMatch, AHexPrefixNotInItsFormSaysWhy) {
    const auto read = ReplyMatch::HexPrefix("06 0G");
    ASSERT_TRUE(std::holds_alternative<ByteFormError>(read));
    // The index counts from 0 and the column in the message from 1, so the G of "06 0G" is index 4
    // and column 5. The outer parentheses keep the macro from splitting its arguments at the
    // commas in the braces.
    EXPECT_EQ(std::get<ByteFormError>(read), (ByteFormError{4, "'G' at column 5 is not a hex digit", {}, {}}));
    // Tokens have no place in what is expected.
    EXPECT_TRUE(std::holds_alternative<ByteFormError>(ReplyMatch::HexPrefix("{crc32}")));
}

TEST(ReplyMatch, EqualsAndHexMaskTakeTheWholePayload) {
    const ReplyMatch ping = ReplyMatch::Equals("ping");
    // Matches the empty payload and nothing longer. Its Span{0, 0} is a find of no bytes, which
    // differs from nullopt.
    const ReplyMatch empty = ReplyMatch::Equals("");
    const ReplyMatch masked = std::get<ReplyMatch>(ReplyMatch::HexMask("02 ?? 03"));
    // Pairs may stand without spaces: this reads as any byte, 01, any byte.
    const ReplyMatch packed = std::get<ReplyMatch>(ReplyMatch::HexMask("??01??"));
    const struct {
        const ReplyMatch& match;
        Bytes payload;
        std::optional<ReplyMatch::Span> found;
    } cases[] = {
        {ping, {'p', 'i', 'n', 'g'}, ReplyMatch::Span{0, 4}},
        {ping, {'p', 'i', 'n', 'g', '\n'}, std::nullopt},
        {ping, {'x', 'p', 'i', 'n', 'g'}, std::nullopt},
        {ping, {'p', 'i', 'n'}, std::nullopt},
        {empty, {}, ReplyMatch::Span{0, 0}},
        {empty, {'x'}, std::nullopt},
        {masked, {0x02, 0x00, 0x03}, ReplyMatch::Span{0, 3}},
        {masked, {0x02, 0xFF, 0x03}, ReplyMatch::Span{0, 3}},
        {masked, {0x02, 0xFF, 0x04}, std::nullopt},
        {masked, {0x12, 0xFF, 0x03}, std::nullopt},
        // Same length: a mask is no prefix.
        {masked, {0x02, 0xFF, 0x03, 0x00}, std::nullopt},
        {masked, {0x02, 0xFF}, std::nullopt},
        {packed, {0x7F, 0x01, 0x80}, ReplyMatch::Span{0, 3}},
        {packed, {0x7F, 0x02, 0x80}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.match.Find(c.payload), c.found) << c.match.Description() << " in " << c.payload.size();
    }
    EXPECT_EQ(ping.Description(), "equal to 'ping'");
    EXPECT_EQ(masked.Description(), "like 02 ?? 03");
    // The mask has 17 bytes and the description stops after 16, so the closing ff gives way to the
    // ellipsis.
    EXPECT_EQ(
        std::get<ReplyMatch>(ReplyMatch::HexMask("?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ff")).Description(),
        "like ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ?? ??\xE2\x80\xA6");
}

TEST(ReplyMatch, AHexMaskNotInItsFormSaysWhereInTheWholeText) {
    const struct {
        std::string_view mask;
        ByteFormError error;
    } cases[] = {
        {"02 ? 03", {3, "'?' at column 4 is not a hex digit", {}, {}}},
        {"02 ??? 03", {5, "'?' at column 6 is not a hex digit", {}, {}}},
        {"02 ?? 0G", {7, "'G' at column 8 is not a hex digit", {}, {}}},
        {"\xC3\xA9 ??", {0, "'\xC3\xA9' at column 1 is not a hex digit", {}, {}}},
        {"?? 0", {3, "'0' at column 4 is half a byte: hex bytes take two digits", {}, {}}},
    };
    for (const auto& c : cases) {
        const auto read = ReplyMatch::HexMask(std::string(c.mask));
        // ASSERT leaves the test here, before std::get would throw on a mask that was accepted.
        ASSERT_TRUE(std::holds_alternative<ByteFormError>(read)) << c.mask;
        EXPECT_EQ(std::get<ByteFormError>(read), c.error) << c.mask;
    }
}

}  // namespace
