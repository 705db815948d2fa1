/*
 * Keeps a list of rules in which each one has passed Check. Make, Insert and Replace build the
 * whole list as it would be and only then put it in place, so a refused change leaves the old
 * rules as they were. Remove and Move skip the check, since taking a rule out or reordering valid
 * ones can neither repeat a name nor spoil a reply. The table at the top links match kinds with
 * their keys in both directions.
 */
#include "core/replyrules/ReplyRules.h"

#include "core/payload/ByteForms.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

namespace ReplyRuleKeys {

namespace {

struct NamedKind {
    std::string_view key;
    ReplyMatch::Kind kind;
};

// Both lookups below read this table; a kind without a row would be written under the key of
// Regex.
constexpr NamedKind namedKinds[] = {
    {Equals, ReplyMatch::Kind::Equals},       {Contains, ReplyMatch::Kind::Contains},
    {HexPrefix, ReplyMatch::Kind::HexPrefix}, {HexMask, ReplyMatch::Kind::HexMask},
    {Regex, ReplyMatch::Kind::Regex},
};

}  // namespace

std::string_view MatchKey(ReplyMatch::Kind kind) {
    for (const NamedKind& named : namedKinds) {
        if (named.kind == kind) {
            return named.key;
        }
    }
    return Regex;
}

std::optional<ReplyMatch::Kind> MatchKindNamed(std::string_view key) {
    for (const NamedKind& named : namedKinds) {
        if (named.key == key) {
            return named.kind;
        }
    }
    return std::nullopt;
}

}  // namespace ReplyRuleKeys

namespace {

namespace Keys = ReplyRuleKeys;

// Counts from 0, while Where counts from 1 for the reader: the third rule has 2 in its path and,
// without a name, is "rule 3" in the message.
ValuePath RulePath(std::size_t rule, std::initializer_list<std::string_view> keys) {
    ValuePath path{std::string(Keys::Rules), rule};
    for (const std::string_view key : keys) {
        path.emplace_back(std::string(key));
    }
    return path;
}

std::string Where(std::size_t index, const ReplyRule& rule) {
    return rule.name.empty() ? "rule " + std::to_string(index + 1) : "rule '" + rule.name + "'";
}

}  // namespace

PayloadTemplate::ParseResult ReplyRules::ParseReply(const ReplyRule& rule) {
    return PayloadTemplate::Parse(rule.reply.data, rule.reply.form,
                                  rule.match.kind() == ReplyMatch::Kind::Regex ? PayloadTemplate::Captures::WithCaptures
                                                                               : PayloadTemplate::Captures::None);
}

std::optional<ListProblem> ReplyRules::Check(const std::vector<ReplyRule>& rules) {
    std::set<std::string, std::less<>> names;
    for (std::size_t index = 0; index < rules.size(); ++index) {
        const ReplyRule& rule = rules[index];
        const std::string where = Where(index, rule);
        // Counted in characters, as the user sees them, as the saved list
        // counts its names.
        if (rule.name.empty() || ByteForms::CharacterCount(rule.name) > LongestName) {
            return ListProblem{RulePath(index, {ListFormat::Name}), std::nullopt,
                               where + ": a name has 1 to " + std::to_string(LongestName) + " characters"};
        }
        // The set compares names byte for byte, and the later of two equal ones is reported.
        if (!names.insert(rule.name).second) {
            return ListProblem{RulePath(index, {ListFormat::Name}), std::nullopt,
                               where + ": another rule has this name"};
        }
        if (rule.delayMs > LongestDelayMs) {
            return ListProblem{
                RulePath(index, {Keys::DelayMs}), std::nullopt,
                where + ": \"delay_ms\" is at most " + std::to_string(LongestDelayMs) + " milliseconds (an hour)"};
        }
        const auto reply = ParseReply(rule);
        if (reply.error) {
            return ListProblem{RulePath(index, {Keys::Reply, ListFormat::Data}), reply.error->characterIndex,
                               where + ": " + reply.error->message};
        }
    }
    return std::nullopt;
}

std::variant<ReplyRules, ListProblem> ReplyRules::Make(std::vector<ReplyRule> rules) {
    if (auto problem = Check(rules)) {
        return std::move(*problem);
    }
    ReplyRules made;
    made.rules_ = std::move(rules);
    return made;
}

std::optional<ListProblem> ReplyRules::Adopt(std::vector<ReplyRule> rules) {
    if (auto problem = Check(rules)) {
        return problem;
    }
    rules_ = std::move(rules);
    return std::nullopt;
}

std::optional<ListProblem> ReplyRules::Insert(std::size_t index, ReplyRule rule) {
    std::vector<ReplyRule> changed = rules_;
    // An index past the end appends: 9 in a list of three inserts at 3.
    changed.insert(changed.begin() + static_cast<std::ptrdiff_t>(std::min(index, changed.size())), std::move(rule));
    return Adopt(std::move(changed));
}

std::optional<ListProblem> ReplyRules::Replace(std::size_t index, ReplyRule rule) {
    std::vector<ReplyRule> changed = rules_;
    // An index outside the list makes at throw std::out_of_range before rules_ is touched. The old
    // rule is gone when Check runs, so the new one may keep its name.
    changed.at(index) = std::move(rule);
    return Adopt(std::move(changed));
}

void ReplyRules::Remove(std::size_t index) {
    if (index >= rules_.size()) {
        return;
    }
    rules_.erase(rules_.begin() + static_cast<std::ptrdiff_t>(index));
}

void ReplyRules::Move(std::size_t from, std::size_t to) {
    // An index outside the rules throws here, before anything has moved. The place to counts in
    // the list without the moved rule, which is also its final index: A B C with from 0 and to 2
    // becomes B C and then B C A.
    ReplyRule rule = std::move(rules_.at(from));
    rules_.erase(rules_.begin() + static_cast<std::ptrdiff_t>(from));
    rules_.insert(rules_.begin() + static_cast<std::ptrdiff_t>(std::min(to, rules_.size())), std::move(rule));
}
