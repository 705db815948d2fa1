#pragma once

#include "core/payload/ReplyMatch.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

namespace re2 {
class RE2;
}

// Matches replies against what is expected, regular expressions included:
// the one piece that an expect step and a rule that answers a reply share,
// and the one place that checks a pattern, for the files and the dialogs
// too. A pattern is compiled once, on an engine whose time grows with the
// payload's length alone, never with its choices (no backtracking): a
// datagram cannot stall whoever matches it. Patterns and payloads are bytes
// (BytePattern): "é" matches the UTF-8 bytes of "é", "\xFF" the byte FF, "."
// one byte. A matcher is immutable: copies share the compiled pattern, and
// any thread may match with it at the same time as others.
class ReplyMatcher {
public:
    // [0] the whole match, then one for each group, empty for a group that
    // took no part.
    using Captures = std::vector<std::vector<std::uint8_t>>;
    static constexpr std::size_t AllGroups = std::numeric_limits<std::size_t>::max();

    // The engine's memory for one pattern: what it compiles, and the states
    // it keeps between matches so that it need not work them out again.
    static constexpr std::int64_t MostEngineMemory = std::int64_t{32} << 20;
    // The most steps a compiled pattern may have. A match costs at worst
    // the payload's length times this; a pattern beyond it is refused as
    // too large when it is read, never slow when it matches.
    static constexpr int MostPatternSteps = 2'000;

    // The matcher, or why its pattern is refused (the character index in
    // the pattern, and the reason, naming its column).
    static std::variant<ReplyMatcher, ByteFormError> Create(ReplyMatch match);

    const ReplyMatch& match() const { return match_; }

    // The captures of the first match, nothing when the payload does not
    // match. groups: how many groups after the whole match the caller uses
    // (a reply's highest $n); working out groups costs more than finding
    // the match, and those not asked for are left out.
    std::optional<Captures> Match(std::span<const std::uint8_t> payload, std::size_t groups = AllGroups) const;
    bool Matches(std::span<const std::uint8_t> payload) const;

private:
    explicit ReplyMatcher(ReplyMatch match) : match_(std::move(match)) {}

    ReplyMatch match_;
    std::shared_ptr<const re2::RE2> engine_;
};
