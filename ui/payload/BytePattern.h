#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A pattern as the user wrote it (UTF-8) made into one that the engine reads
// one byte a character (Latin-1), so that patterns and payloads are both
// bytes: a character of several bytes stands for its bytes in that order,
// grouped so that a quantifier after it repeats all of them and case
// folding leaves them as written; "\xHH" is one byte. A character class
// holds single bytes, so a character of several bytes in one is refused:
// it would stand for each of its bytes alone.
class BytePattern {
public:
    // Why the pattern cannot be made: where the character is in the pattern
    // (a byte offset), the character itself.
    struct MultiByteInClass {
        std::size_t offset = 0;
        std::string character;
    };

    static std::variant<BytePattern, MultiByteInClass> FromText(std::string_view pattern);

    // What the engine compiles.
    const std::string& text() const { return text_; }
    // Where in the user's pattern (a byte offset) the engine's byte at
    // offset stands; the end of one is the end of the other.
    std::size_t PatternOffset(std::size_t offset) const;
    // The byte offset in the pattern of the first ')' that closes no group,
    // which the engine refuses without saying where.
    std::optional<std::size_t> strayParenthesis() const { return strayParenthesis_; }

private:
    std::string text_;
    // For each byte of text_, the offset of the pattern's byte it came from.
    std::vector<std::size_t> origins_;
    std::size_t patternSize_ = 0;
    std::optional<std::size_t> strayParenthesis_;
};
