// Compiles arbitrary bytes as a regular expression of a rule or an expect
// and matches it against arbitrary bytes as a datagram. A refusal must say
// where, within the pattern, in a message that is valid UTF-8. A pattern
// that compiles must match as it says: whether it matches is the same asked
// either way, fewer groups asked for are the first of all of them, and the
// whole match and every group are bytes of the datagram, each group inside
// the whole match.
//
// Input: the pattern's length (one byte), the pattern, then the datagram.
#include "FuzzCheck.h"
#include "FuzzInput.h"

#include "ui/payload/ReplyMatcher.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

namespace {

using Bytes = std::vector<std::uint8_t>;

bool Inside(std::span<const std::uint8_t> whole, const Bytes& piece) {
    return piece.empty() || std::search(whole.begin(), whole.end(), piece.begin(), piece.end()) != whole.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    const auto patternBytes = input.Bytes(input.Byte());
    const std::string pattern(patternBytes.begin(), patternBytes.end());
    const auto datagram = input.Bytes(size);

    const auto made = ReplyMatcher::Create(ReplyMatch::Regex(pattern));
    if (const auto* refused = std::get_if<ByteFormError>(&made)) {
        FUZZ_CHECK(refused->characterIndex <= ByteForms::CharacterCount(pattern));
        FUZZ_CHECK(!refused->message.empty());
        FUZZ_CHECK(ByteForms::WellFormedText(refused->message) == refused->message);
        return 0;
    }
    const ReplyMatcher& matcher = std::get<ReplyMatcher>(made);
    const auto captures = matcher.Match(datagram);
    FUZZ_CHECK(matcher.Matches(datagram) == captures.has_value());
    const auto whole = matcher.Match(datagram, 0);
    FUZZ_CHECK(whole.has_value() == captures.has_value());
    if (!captures) {
        return 0;
    }
    FUZZ_CHECK(whole->size() == 1 && whole->front() == captures->front());
    const auto one = matcher.Match(datagram, 1);
    FUZZ_CHECK(one && std::equal(one->begin(), one->end(), captures->begin()));
    FUZZ_CHECK(Inside(datagram, captures->front()));
    for (const Bytes& group : *captures) {
        FUZZ_CHECK(Inside(captures->front(), group));
    }
    return 0;
}
