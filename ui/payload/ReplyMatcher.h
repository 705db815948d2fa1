#pragma once

#include "core/payload/ReplyMatch.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>

#include <cstdint>
#include <optional>
#include <span>
#include <variant>

// Matches replies against what is expected, regular expressions included:
// the one piece that an expect step and a rule that answers a reply share.
// A pattern is compiled once; it sees the payload read as Latin-1, one
// character for each byte, so that any byte can be matched (\x00 to \xFF).
class ReplyMatcher {
public:
    // The matcher, or why its pattern is no regular expression (the
    // character index in the pattern, and the engine's reason).
    static std::variant<ReplyMatcher, ByteFormError> Create(ReplyMatch match);

    const ReplyMatch& match() const { return match_; }

    // The captures of the first match: [0] the matched bytes, then one for
    // each group of a regular expression (empty for a group that took no
    // part); nothing when the payload does not match.
    std::optional<QList<QByteArray>> Match(std::span<const std::uint8_t> payload) const;
    bool Matches(std::span<const std::uint8_t> payload) const { return Match(payload).has_value(); }

private:
    explicit ReplyMatcher(ReplyMatch match) : match_(std::move(match)) {}

    ReplyMatch match_;
    QRegularExpression regex_;
};
