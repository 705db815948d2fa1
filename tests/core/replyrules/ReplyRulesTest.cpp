/*
 * Builds lists of reply rules, good and broken, and checks what is accepted, what a refusal says
 * and how edits behave. Make judges a whole vector and returns either the rules or a ListProblem
 * with the path of the value at fault, a character index where the fault lies inside a text, and a
 * message. The editing calls that can be refused return something that tests true on refusal. Most
 * cases start from one valid rule and spoil a single field.
 */
#include "core/replyrules/ReplyRules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Sets these three fields and leaves the others, such as delayMs and enabled, at their defaults.
ReplyRule Rule(std::string name, ReplyMatch match, SavedDatagram reply) {
    ReplyRule rule;
    rule.name = std::move(name);
    rule.match = std::move(match);
    rule.reply = std::move(reply);
    return rule;
}

// Two of these with the default name clash, which the duplicate case below relies on.
ReplyRule Pong(std::string name = "pong") {
    return Rule(std::move(name), ReplyMatch::Contains("ping"), {SendBytesForm::Text, "pong"});
}

TEST(ReplyRules, EachBrokenRuleIsRefusedWithWhereAndWhy) {
    ReplyRule unnamed = Pong("");
    ReplyRule longName = Pong(std::string(101, 'n'));
    ReplyRule late = Pong("late");
    // One above the limit, the nearest delay that has to be refused.
    late.delayMs = ReplyRules::LongestDelayMs + 1;
    const ReplyRule badReply = Rule("bad", ReplyMatch::Contains("x"), {SendBytesForm::HexBytes, "06 {crc8}"});
    // Only a regular expression's reply has groups to stand for.
    const ReplyRule dollar = Rule("dollar", ReplyMatch::Regex("(x)"), {SendBytesForm::TextWithEscapes, "$x"});
    const struct {
        std::vector<ReplyRule> rules;
        // Path indexes count from 0, but a rule without a name is called by its position from 1:
        // index 1 is "rule 2". Of two rules with the same name, the later one is at fault.
        ListProblem problem;
    } cases[] = {
        {{Pong(), unnamed}, {{"rules", 1u, "name"}, std::nullopt, "rule 2: a name has 1 to 100 characters"}},
        {{longName},
         {{"rules", 0u, "name"}, std::nullopt, "rule '" + longName.name + "': a name has 1 to 100 characters"}},
        {{Pong(), Pong()}, {{"rules", 1u, "name"}, std::nullopt, "rule 'pong': another rule has this name"}},
        {{late},
         {{"rules", 0u, "delay_ms"},
          std::nullopt,
          "rule 'late': \"delay_ms\" is at most 3600000 milliseconds (an hour)"}},
        {{badReply}, {{"rules", 0u, "reply", "data"}, 3u, "rule 'bad': unknown token {crc8} at column 4"}},
        {{dollar},
         {{"rules", 0u, "reply", "data"},
          0u,
          "rule 'dollar': '$' at column 1: $0 to $9 stand for the match's groups, $$ for a '$'"}},
    };
    for (const auto& c : cases) {
        const auto made = ReplyRules::Make(c.rules);
        ASSERT_TRUE(std::holds_alternative<ListProblem>(made)) << c.problem.message;
        EXPECT_EQ(std::get<ListProblem>(made), c.problem);
    }
    // '$' is the text's own in any other rule.
    EXPECT_TRUE(std::holds_alternative<ReplyRules>(
        ReplyRules::Make({Rule("cost", ReplyMatch::Contains("?"), {SendBytesForm::Text, "5$"})})));
}

// A name's length is its characters, whatever their bytes in UTF-8.
TEST(ReplyRules, ANamesLengthIsCountedInCharacters) {
    // Appends the whole UTF-8 sequence each time, so count is characters and not bytes.
    const auto repeated = [](const char* character, int count) {
        std::string name;
        for (int index = 0; index < count; ++index) {
            name += character;
        }
        return name;
    };
    // 100 four-byte characters are 400 bytes and fit, while 101 two-byte ones are just 202 bytes
    // and do not. A limit on bytes would fail here.
    const struct {
        std::string name;
        bool fits;
    } cases[] = {
        {repeated("n", 100), true},
        {repeated("\xC3\xA9", 100), true},
        {repeated("\xF0\x9F\x98\x80", 100), true},
        {repeated("\xC3\xA9", 101), false},
    };
    for (const auto& c : cases) {
        const auto made = ReplyRules::Make({Pong(c.name)});
        EXPECT_EQ(std::holds_alternative<ReplyRules>(made), c.fits) << c.name;
        if (!c.fits && std::holds_alternative<ListProblem>(made)) {
            EXPECT_TRUE(std::get<ListProblem>(made).message.ends_with(": a name has 1 to 100 characters"));
        }
    }
}

TEST(ReplyRules, AChangeThatBreaksARuleChangesNothing) {
    ReplyRules rules = std::get<ReplyRules>(ReplyRules::Make({Pong("a"), Pong("b"), Pong("c")}));
    const ReplyRules before = rules;
    // Refused in turn: a name already taken, an empty name, and a rename of the third rule to the
    // first one's name.
    EXPECT_TRUE(rules.Add(Pong("b")));
    EXPECT_TRUE(rules.Insert(0, Pong("")));
    EXPECT_TRUE(rules.Replace(2, Pong("a")));
    EXPECT_EQ(rules, before);

    // Starting from a, b, c: the replacement gives a, b2, c, the move gives b2, c, a, and removing
    // index 1 drops c. The second argument of Move is thus the index the rule ends up at.
    EXPECT_FALSE(rules.Replace(1, Pong("b2")));
    rules.Move(0, 2);
    rules.SetEnabled(0, false);
    rules.Remove(1);
    // Stops before the lines below could index past the end.
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(rules.rules()[0].name, "b2");
    EXPECT_FALSE(rules.rules()[0].enabled);
    EXPECT_EQ(rules.rules()[1].name, "a");
}

TEST(ReplyRuleKeys, EveryMatchKindHasItsKey) {
    // The kinds are listed by hand, so a new one is covered once it is added here. Going to the
    // key and back also shows that no two listed kinds share a key.
    for (const auto kind : {ReplyMatch::Kind::Equals, ReplyMatch::Kind::Contains, ReplyMatch::Kind::HexPrefix,
                            ReplyMatch::Kind::HexMask, ReplyMatch::Kind::Regex}) {
        EXPECT_EQ(ReplyRuleKeys::MatchKindNamed(ReplyRuleKeys::MatchKey(kind)), kind);
    }
    EXPECT_EQ(ReplyRuleKeys::MatchKindNamed("starts_with"), std::nullopt);
}

}  // namespace
