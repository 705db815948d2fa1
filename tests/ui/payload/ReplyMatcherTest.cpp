/*
 * Checks ReplyMatcher from outside: a ReplyMatch goes into Create, which gives either a matcher or
 * a ByteFormError, and the matcher is then run over payload bytes. The first tests fix which bytes
 * match, what the groups hold and how a refused pattern is reported. The last two fix the running
 * time on patterns with nested repetition and the use of copies on several threads. Bytes outside
 * ASCII are written as escapes, so the tests do not depend on the encoding of the source.
 */
#include "ui/payload/ReplyMatcher.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Captures = ReplyMatcher::Captures;

// For patterns that must be accepted: if Create gives a ByteFormError instead, std::get throws
// std::bad_variant_access and the calling test fails there.
ReplyMatcher Made(ReplyMatch match) {
    return std::get<ReplyMatcher>(ReplyMatcher::Create(std::move(match)));
}

// Each char becomes the byte of the same bits, also where char is signed: "\xC3" gives 0xC3. A
// literal passed here ends at its first zero byte, so payloads that hold one are written as lists.
Bytes FromText(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Runs each match once over one payload. The expected captures start with the whole match,
// followed by the groups in the order of their opening parentheses: v12.3 gives "v12.3", "12",
// "3".
TEST(ReplyMatcher, GivesTheMatchAndItsGroupsAsBytes) {
    const struct {
        const char* name;
        ReplyMatch match;
        Bytes payload;
        // No value means no match, which differs from a match of nothing: the empty payload
        // against ^$ gives one capture that is empty.
        std::optional<Captures> captures;
    } cases[] = {
        {"text anywhere", ReplyMatch::Contains("OK"), {'x', 'O', 'K', '!'}, Captures{FromText("OK")}},
        {"text missing", ReplyMatch::Contains("OK"), {'o', 'k'}, std::nullopt},
        {"hex at the start",
         std::get<ReplyMatch>(ReplyMatch::HexPrefix("06 01")),
         {0x06, 0x01, 0x09},
         Captures{{0x06, 0x01}}},
        {"version",
         ReplyMatch::Regex("^v([0-9]+)\\.([0-9]+)"),
         {'v', '1', '2', '.', '3', '\r'},
         Captures{FromText("v12.3"), FromText("12"), FromText("3")}},
        {"anchored", ReplyMatch::Regex("^v[0-9]"), {' ', 'v', '1'}, std::nullopt},
        // Each byte is one character: any byte can be matched, a zero byte
        // ends nothing, and a byte above 0x7F is no part of a UTF-8 text.
        {"any byte",
         ReplyMatch::Regex("\\x00(\\xFF+)\\x80"),
         {'a', 0x00, 0xFF, 0xFF, 0x80, 'b'},
         Captures{{0x00, 0xFF, 0xFF, 0x80}, {0xFF, 0xFF}}},
        {"a byte alone", ReplyMatch::Regex("\\xff"), {'a', 0xFF}, Captures{{0xFF}}},
        {"a byte is no character", ReplyMatch::Regex("\\xe9"), FromText("\xC3\xA9"), std::nullopt},
        {"one byte a dot", ReplyMatch::Regex("^..$"), {0xC3, 0xA9}, Captures{{0xC3, 0xA9}}},
        {"a class of bytes", ReplyMatch::Regex("^[\\x80-\\xff]+$"), {0xC3, 0xA9}, Captures{{0xC3, 0xA9}}},
        // A character of the pattern is its UTF-8 bytes, repeated whole.
        {"UTF-8 text", ReplyMatch::Regex("^temp=\xC3\xA9"), FromText("temp=\xC3\xA9"),
         Captures{FromText("temp=\xC3\xA9")}},
        {"UTF-8 text is not Latin-1",
         ReplyMatch::Regex("^temp=\xC3\xA9"),
         {'t', 'e', 'm', 'p', '=', 0xE9},
         std::nullopt},
        {"a character repeated", ReplyMatch::Regex("^(\xC3\xA9+)$"), FromText("\xC3\xA9\xC3\xA9"),
         Captures{FromText("\xC3\xA9\xC3\xA9"), FromText("\xC3\xA9\xC3\xA9")}},
        {"a character optional", ReplyMatch::Regex("^t=\xE2\x82\xAC?$"), FromText("t="), Captures{FromText("t=")}},
        // Case folding is ASCII's; a character of several bytes is as written.
        {"case folded", ReplyMatch::Regex("(?i)^ok \xC3\xA9"), FromText("OK \xC3\xA9"),
         Captures{FromText("OK \xC3\xA9")}},
        {"quoted text", ReplyMatch::Regex("\\Q(\xC3\xA9)\\E"), FromText("a(\xC3\xA9)"),
         Captures{FromText("(\xC3\xA9)")}},
        // A group that took no part is there, empty.
        {"groups that took no part",
         ReplyMatch::Regex("(a)|(b)(c)?"),
         {'b'},
         Captures{FromText("b"), {}, FromText("b"), {}}},
        {"empty payload", ReplyMatch::Regex("^$"), {}, Captures{{}}},
    };
    for (const auto& c : cases) {
        const ReplyMatcher matcher = Made(c.match);
        // Without a limit, Match gives every group of the pattern, those that took no part
        // included.
        EXPECT_EQ(matcher.Match(c.payload), c.captures) << c.name;
        // Matches has to agree with Match on every case, since a caller may ask only whether a
        // payload fits.
        EXPECT_EQ(matcher.Matches(c.payload), c.captures.has_value()) << c.name;
    }
}

TEST(ReplyMatcher, GivesOnlyTheGroupsAskedFor) {
    // Two groups, so the limits below cover none of them, the first one, and more than there are.
    const ReplyMatcher matcher = Made(ReplyMatch::Regex("^v([0-9]+)\\.([0-9]+)"));
    const Bytes payload = FromText("v12.3");
    EXPECT_EQ(matcher.Match(payload, 0), (Captures{FromText("v12.3")}));
    EXPECT_EQ(matcher.Match(payload, 1), (Captures{FromText("v12.3"), FromText("12")}));
    // A limit above the number of groups adds no empty entries: 5 still gives the match and two
    // groups.
    EXPECT_EQ(matcher.Match(payload, 5), (Captures{FromText("v12.3"), FromText("12"), FromText("3")}));
    // Limit 0 leaves out the groups, not the difference between a match and none.
    EXPECT_EQ(matcher.Match(FromText("x"), 0), std::nullopt);
}

// Pins the exact message and place of each refusal. Several patterns hold a fault behind
// characters of two or four bytes, so a place counted in bytes would fail here.
TEST(ReplyMatcher, ARefusedPatternSaysWhyAndWhereInCharacters) {
    const struct {
        std::string pattern;
        // Counted from 0, while the column in the message counts from 1. In the first case two
        // characters of 2 and 4 bytes, then ( and x, take 8 bytes but 4 characters, so the end of
        // the pattern is index 4 and column 5.
        std::size_t characterIndex;
        std::string message;
    } cases[] = {
        {"\xC3\xA9\xF0\x9F\x98\x80(x", 4, "missing closing parenthesis at column 5 of the pattern"},
        {"\xC3\xA9)x)", 1, "unmatched closing parenthesis at column 2 of the pattern"},
        {"(a)(\xC3\xA9))", 6, "unmatched closing parenthesis at column 7 of the pattern"},
        {"[)]x)", 4, "unmatched closing parenthesis at column 5 of the pattern"},
        {"\xC3\xA9**", 1, "invalid repetition ** at column 2 of the pattern"},
        {"ab\\q", 2, "invalid escape sequence \\q at column 3 of the pattern"},
        {"(a)\xC3\xA9\\1", 4, "back-references such as \\1 are not supported at column 5 of the pattern"},
        {"x(?=a)", 1, "look-ahead and look-behind such as (?= are not supported at column 2 of the pattern"},
        {"[a-z\xC3\xA9]", 4,
         "a character class holds single bytes, not '\xC3\xA9' (write (?:\xC3\xA9|...) in its place) at column 5 "
         "of the pattern"},
        // A named class and a ']' first in a class are members, not its end.
        {"[[:alpha:]\xC3\xA9]", 10,
         "a character class holds single bytes, not '\xC3\xA9' (write (?:\xC3\xA9|...) in its place) at column 11 "
         "of the pattern"},
        {"[]\xC3\xA9]", 2,
         "a character class holds single bytes, not '\xC3\xA9' (write (?:\xC3\xA9|...) in its place) at column 3 "
         "of the pattern"},
        {"x{1001}", 1,
         "invalid repetition count {1001}: at most 1000, also when one repetition is inside another at column 2 of "
         "the pattern"},
        {"[z-a]", 1, "invalid character class range z-a at column 2 of the pattern"},
        {"x[ab", 4, "missing closing bracket of a character class at column 5 of the pattern"},
        {"ab\\", 3, "\\ at the end of the pattern at column 4 of the pattern"},
        {"*a", 0, "nothing to repeat before * at column 1 of the pattern"},
        // Each of these costs a step for each of its thousands of bytes.
        {"[a-z]{1000}[0-9]{1000}[A-Z]{1000}", 33, "the pattern is too large at column 34 of the pattern"},
    };
    for (const auto& c : cases) {
        const auto made = ReplyMatcher::Create(ReplyMatch::Regex(c.pattern));
        // Stops before std::get below, which would throw if the pattern had been accepted.
        ASSERT_TRUE(std::holds_alternative<ByteFormError>(made)) << c.pattern;
        const ByteFormError& error = std::get<ByteFormError>(made);
        EXPECT_EQ(error.characterIndex, c.characterIndex) << c.pattern;
        EXPECT_EQ(error.message, c.message) << c.pattern;
    }
}

// A backtracking engine takes about 25 ms for each of these datagrams, and
// doubles that with every byte more: 40 of them a second stalled whoever
// matched them.
TEST(ReplyMatcher, NestedRepetitionsMatchInTimeThatGrowsWithThePayloadOnly) {
    // A run of a's can be split into a and aa in a number of ways that grows exponentially with
    // its length. An engine that tries them one by one goes through them all before it gives up.
    const ReplyMatcher matcher = Made(ReplyMatch::Regex("^(a|aa)+$"));
    Bytes failing(60, 'a');
    // The b at the end makes the match fail only after all 60 a's have been read, the worst case
    // for trying splits.
    failing.push_back('b');
    // As long as the failing payload, 60 + 1 bytes, so that only the outcome differs.
    const Bytes matching(61, 'a');
    const Bytes longest(2048, 'a');
    QElapsedTimer clock;
    clock.start();
    for (int round = 0; round < 40; ++round) {
        EXPECT_FALSE(matcher.Match(failing).has_value());
        EXPECT_TRUE(matcher.Matches(matching));
        // Limit 0 asks for the whole match alone; all 2048 bytes must be in it.
        EXPECT_EQ(matcher.Match(longest, 0), (Captures{longest}));
    }
    // Covers all 120 calls, three in each of 40 rounds.
    EXPECT_LT(clock.elapsed(), 500);
}

// Four threads match 500 texts each, every thread with a copy of one matcher, and none may see
// captures that belong to another's text.
TEST(ReplyMatcher, CopiesMatchOnManyThreadsAtOnce) {
    const ReplyMatcher matcher = Made(ReplyMatch::Regex("^id=([0-9]+);(.*)$"));
    std::vector<std::thread> threads;
    // Sized before the first thread starts and never resized, so each thread can write its own
    // element through the reference without a lock.
    std::vector<int> mismatches(4, 0);
    for (std::size_t thread = 0; thread < mismatches.size(); ++thread) {
        // The copy is made here, on the test's thread, and then belongs to the lambda. The thread
        // number is captured by value because the loop goes on changing it.
        threads.emplace_back([copy = matcher, thread, &mismatches] {
            for (int round = 0; round < 500; ++round) {
                // The number of x's differs by thread and the id by round, so a capture from
                // another thread's text shows up as a mismatch.
                const std::string text = "id=" + std::to_string(round) + ";" + std::string(thread + 1, 'x');
                const auto captures = copy.Match(FromText(text));
                // Tests for a value first, since the captures may be read only when there was a
                // match.
                if (!captures ||
                    *captures != Captures{FromText(text), FromText(std::to_string(round)), Bytes(thread + 1, 'x')}) {
                    ++mismatches[thread];
                }
            }
        });
    }
    // Joined before the counts are read, which makes the threads' writes visible here. Destroying
    // a thread that was not joined would end the program.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
