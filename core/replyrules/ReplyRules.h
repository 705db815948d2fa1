#pragma once

#include "core/listfile/ListFormat.h"
#include "core/listfile/ListProblem.h"
#include "core/payload/PayloadTemplate.h"
#include "core/replyrules/ReplyRule.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

// The names the rules file gives its keys and match kinds, beside those it
// shares with the saved list (ListFormat: "wirelark", "name", "form", "data"
// and the forms). Scripts rely on them: a key may be added, none may change.
namespace ReplyRuleKeys {

constexpr std::string_view Rules = "rules";
constexpr std::string_view Match = "match";
constexpr std::string_view Reply = "reply";
constexpr std::string_view DelayMs = "delay_ms";
constexpr std::string_view Once = "once";
constexpr std::string_view Enabled = "enabled";

constexpr std::string_view Equals = "equals";
constexpr std::string_view Contains = "contains";
constexpr std::string_view HexPrefix = "hex_prefix";
constexpr std::string_view HexMask = "hex_mask";
constexpr std::string_view Regex = "regex";

// The key a match kind is written under, and the kind a key names.
std::string_view MatchKey(ReplyMatch::Kind kind);
std::optional<ReplyMatch::Kind> MatchKindNamed(std::string_view key);

}  // namespace ReplyRuleKeys

// The responder's rules in the user's order, always valid: every rule has a
// name of its own, not empty; its reply reads in its form (with $0 to $9 in
// a regular expression's rule); its delay is at most an hour. A regular
// expression is checked by the Qt layer, which has the engine. Every change
// that would break a rule is refused and changes nothing.
class ReplyRules {
public:
    static constexpr std::uint32_t LongestDelayMs = 3'600'000;
    static constexpr std::size_t LongestName = ListFormat::LongestName;

    ReplyRules() = default;

    // The rules, or the first problem found; a problem's path starts at
    // "rules".
    static std::variant<ReplyRules, ListProblem> Make(std::vector<ReplyRule> rules);

    // How a rule's reply is read: with captures for a regular expression.
    static PayloadTemplate::ParseResult ParseReply(const ReplyRule& rule);

    const std::vector<ReplyRule>& rules() const { return rules_; }
    std::size_t size() const { return rules_.size(); }
    bool empty() const { return rules_.empty(); }

    // The rule at index (at the end for Add); a problem's path is that of
    // the rules after the change.
    std::optional<ListProblem> Insert(std::size_t index, ReplyRule rule);
    std::optional<ListProblem> Add(ReplyRule rule) { return Insert(rules_.size(), std::move(rule)); }
    std::optional<ListProblem> Replace(std::size_t index, ReplyRule rule);
    void Remove(std::size_t index);
    // The rule at from goes to index to; both within the rules.
    void Move(std::size_t from, std::size_t to);
    void SetEnabled(std::size_t index, bool enabled) { rules_.at(index).enabled = enabled; }

    bool operator==(const ReplyRules&) const = default;

private:
    static std::optional<ListProblem> Check(const std::vector<ReplyRule>& rules);
    std::optional<ListProblem> Adopt(std::vector<ReplyRule> rules);

    std::vector<ReplyRule> rules_;
};
