/*
 * Rewrites a search pattern so that each plain character of several bytes becomes one group, and
 * remembers for each byte of the result which byte of the given pattern it came from. FromText
 * walks the pattern once, tracking whether it is inside a class and how many groups are open.
 * PatternOffset then leads an offset in the rewritten text back to the pattern as given.
 */
#include "ui/payload/BytePattern.h"

#include "core/payload/ByteForms.h"

namespace {

constexpr char Backslash = '\\';
// Quoted text: everything up to the end marker stands for itself.
constexpr std::string_view QuoteStart = "\\Q";
constexpr std::string_view QuoteEnd = "\\E";
// A named class inside a class: "[:digit:]".
constexpr std::string_view NamedClassStart = "[:";
constexpr std::string_view NamedClassEnd = ":]";
// Around the bytes of one character: one piece for a quantifier, and
// matched as written whatever the case folding around it.
constexpr std::string_view CharacterGroupStart = "(?-i:";
constexpr std::string_view CharacterGroupEnd = ")";

}  // namespace

std::variant<BytePattern, BytePattern::MultiByteInClass> BytePattern::FromText(std::string_view pattern) {
    BytePattern made;
    made.patternSize_ = pattern.size();
    made.text_.reserve(pattern.size());
    made.origins_.reserve(pattern.size());
    // Both helpers add one origin for each byte of text, which keeps text_ and origins_ the same
    // length; PatternOffset relies on that.
    const auto copy = [&](std::size_t from, std::size_t size) {
        for (std::size_t offset = from; offset < from + size && offset < pattern.size(); ++offset) {
            made.text_ += pattern[offset];
            made.origins_.push_back(offset);
        }
    };
    // Bytes that are not in the given pattern all take the origin of the character they are added
    // for.
    const auto add = [&](std::string_view text, std::size_t origin) {
        made.text_ += text;
        made.origins_.insert(made.origins_.end(), text.size(), origin);
    };
    const auto startsAt = [&](std::size_t position, std::string_view text) {
        return pattern.substr(position, text.size()) == text;
    };

    bool inClass = false;
    // Where a class's members begin: a ']' there is one of them.
    std::size_t firstMember = 0;
    // Groups open at this point.
    std::size_t depth = 0;
    std::size_t position = 0;
    while (position < pattern.size()) {
        const std::size_t size = ByteForms::CharacterSize(pattern, position);
        // Quoted text is copied as it is, so brackets and parentheses in it open and close nothing
        // here. Without an end marker it runs to the end of the pattern.
        if (!inClass && startsAt(position, QuoteStart)) {
            const std::size_t end = pattern.find(QuoteEnd, position + QuoteStart.size());
            const std::size_t stop = end == std::string_view::npos ? pattern.size() : end + QuoteEnd.size();
            copy(position, stop - position);
            position = stop;
            continue;
        }
        // Passing the escape as a whole keeps \[ from opening a class and \) from counting as a
        // parenthesis. A backslash at the very end is copied alone.
        if (pattern[position] == Backslash) {
            // The escape and the whole character it escapes; the engine says
            // whether it knows the escape.
            const std::size_t escaped =
                position + 1 < pattern.size() ? ByteForms::CharacterSize(pattern, position + 1) : 0;
            copy(position, 1 + escaped);
            position += 1 + escaped;
            continue;
        }
        if (inClass) {
            // A class matches a single byte, so a character of several bytes cannot be a member;
            // its place and text go back to the caller.
            if (size > 1) {
                return MultiByteInClass{position, std::string(pattern.substr(position, size))};
            }
            // Copied whole, since the ']' in its end marker would otherwise close the outer class.
            // Without an end marker the '[' is an ordinary member.
            if (startsAt(position, NamedClassStart)) {
                const std::size_t end = pattern.find(NamedClassEnd, position + NamedClassStart.size());
                if (end != std::string_view::npos) {
                    copy(position, end + NamedClassEnd.size() - position);
                    position = end + NamedClassEnd.size();
                    continue;
                }
            }
            // In "[]a]" firstMember is 1, so the ']' at 1 is a member and the one at 3 closes the
            // class.
            if (pattern[position] == ']' && position > firstMember) {
                inClass = false;
            }
            copy(position, 1);
            ++position;
            continue;
        }
        if (pattern[position] == '[') {
            inClass = true;
            copy(position, 1);
            ++position;
            if (startsAt(position, "^")) {
                copy(position, 1);
                ++position;
            }
            firstMember = position;
            continue;
        }
        if (pattern[position] == ')') {
            // Only the first parenthesis that closes nothing is kept; depth then stays at 0, as an
            // unsigned count would wrap below it.
            if (depth == 0 && !made.strayParenthesis_) {
                made.strayParenthesis_ = position;
            }
            depth = depth == 0 ? 0 : depth - 1;
        } else if (pattern[position] == '(') {
            ++depth;
        }
        // With é as the two bytes C3 A9, "aé+" becomes "a(?-i:é)+", and the + repeats both bytes
        // instead of the last. The origins are 0, five times 1, then 1, 2, 2 and 3.
        if (size > 1) {
            add(CharacterGroupStart, position);
            copy(position, size);
            add(CharacterGroupEnd, position + size - 1);
        } else {
            copy(position, 1);
        }
        position += size;
    }
    return made;
}

std::size_t BytePattern::PatternOffset(std::size_t offset) const {
    // An offset at or past the end of the rewritten text stands for the end of the given pattern.
    return offset < origins_.size() ? origins_[offset] : patternSize_;
}
