#include "ui/payload/ReplyMatcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

ReplyMatcher Made(ReplyMatch match) {
    return std::get<ReplyMatcher>(ReplyMatcher::Create(std::move(match)));
}

TEST(ReplyMatcher, GivesTheMatchAndItsGroupsAsBytes) {
    const struct {
        const char* name;
        ReplyMatch match;
        Bytes payload;
        std::optional<QList<QByteArray>> captures;
    } cases[] = {
        {"text anywhere", ReplyMatch::Contains("OK"), {'x', 'O', 'K', '!'}, QList<QByteArray>{"OK"}},
        {"text missing", ReplyMatch::Contains("OK"), {'o', 'k'}, std::nullopt},
        {"hex at the start",
         std::get<ReplyMatch>(ReplyMatch::HexPrefix("06 01")),
         {0x06, 0x01, 0x09},
         QList<QByteArray>{QByteArray("\x06\x01", 2)}},
        {"version",
         ReplyMatch::Regex("^v([0-9]+)\\.([0-9]+)"),
         {'v', '1', '2', '.', '3', '\r'},
         QList<QByteArray>{"v12.3", "12", "3"}},
        {"anchored", ReplyMatch::Regex("^v[0-9]"), {' ', 'v', '1'}, std::nullopt},
        // Each byte is one character: any byte can be matched, a zero byte
        // ends nothing, and a byte above 0x7F is no part of a UTF-8 text.
        {"any byte",
         ReplyMatch::Regex("\\x00(\\xFF+)\\x80"),
         {'a', 0x00, 0xFF, 0xFF, 0x80, 'b'},
         QList<QByteArray>{QByteArray("\x00\xFF\xFF\x80", 4), QByteArray("\xFF\xFF", 2)}},
        {"one byte a character", ReplyMatch::Regex("^..$"), {0xC3, 0xA9}, QList<QByteArray>{"\xC3\xA9"}},
        // A group that took no part is there, empty.
        {"groups that took no part", ReplyMatch::Regex("(a)|(b)(c)?"), {'b'}, QList<QByteArray>{"b", "", "b", ""}},
        {"empty payload", ReplyMatch::Regex("^$"), {}, QList<QByteArray>{""}},
    };
    for (const auto& c : cases) {
        const ReplyMatcher matcher = Made(c.match);
        EXPECT_EQ(matcher.Match(c.payload), c.captures) << c.name;
        EXPECT_EQ(matcher.Matches(c.payload), c.captures.has_value()) << c.name;
    }
}

TEST(ReplyMatcher, APatternThatIsNoRegularExpressionSaysWhereInCharacters) {
    const auto made = ReplyMatcher::Create(ReplyMatch::Regex("\xC3\xA9\xF0\x9F\x98\x80(x"));
    ASSERT_TRUE(std::holds_alternative<ByteFormError>(made));
    const ByteFormError& error = std::get<ByteFormError>(made);
    EXPECT_EQ(error.characterIndex, 4u);
    EXPECT_EQ(error.message, "missing closing parenthesis at column 5 of the pattern");
}

}  // namespace
