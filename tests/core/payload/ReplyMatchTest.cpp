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
        const ReplyMatch& match;
        Bytes payload;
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
    EXPECT_EQ(std::get<ByteFormError>(read), (ByteFormError{4, "'G' at column 5 is not a hex digit"}));
    // Tokens have no place in what is expected.
    EXPECT_TRUE(std::holds_alternative<ByteFormError>(ReplyMatch::HexPrefix("{crc32}")));
}

}  // namespace
