/*
 * Walks the raw JSON text again to turn a path of keys and indexes into a byte offset, and an
 * offset into a line and column. Find goes down one step of the path at a time, passing over
 * siblings with SkipValue and comparing decoded key names from ReadString. CharacterOffset can
 * then move on inside a string, and PositionOf counts lines and characters up to the result.
 * Offsets are bytes into json_, a view whose text must outlive the locator.
 */
#include "ui/jsonfile/JsonLocator.h"

#include "core/base/HexDigits.h"

namespace {

constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
// \uXXXX
constexpr std::size_t UnicodeEscapeSize = 6;

bool IsSpace(char character) {
    return character == ' ' || character == '\t' || character == '\n' || character == '\r';
}

// In UTF-8 the bytes after a character's first have the form 10xxxxxx; passing over them makes
// counts go by character and not by byte.
bool IsContinuationByte(char character) {
    return (static_cast<unsigned char>(character) & 0xC0) == 0x80;
}

// Spreads the code point over one to four bytes, six bits in each byte after the first. U+00E9
// takes the second branch: 0xC0 | 3 gives C3 and 0x80 | 0x29 gives A9.
void AppendUtf8(std::string& text, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        text += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        text += static_cast<char>(0xC0 | (codePoint >> 6));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        text += static_cast<char>(0xE0 | (codePoint >> 12));
        text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        text += static_cast<char>(0xF0 | (codePoint >> 18));
        text += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        text += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

bool IsHighSurrogate(std::uint32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(std::uint32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::size_t JsonLocator::SkipSpace(std::size_t offset) const {
    while (offset < json_.size() && IsSpace(json_[offset])) {
        ++offset;
    }
    return offset;
}

// Gives the offset just past the closing quote, or nothing when no string starts here or it is
// never closed.
std::optional<std::size_t> JsonLocator::SkipString(std::size_t offset) const {
    if (!At(offset, '"')) {
        return std::nullopt;
    }
    for (std::size_t position = offset + 1; position < json_.size(); ++position) {
        if (json_[position] == '\\') {
            ++position;
        } else if (json_[position] == '"') {
            return position + 1;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> JsonLocator::SkipValue(std::size_t offset) const {
    if (offset >= json_.size()) {
        return std::nullopt;
    }
    const char first = json_[offset];
    if (first == '"') {
        return SkipString(offset);
    }
    if (first == '{' || first == '[') {
        // Brackets are counted, not matched: the parser has matched them.
        std::size_t depth = 0;
        std::size_t position = offset;
        while (position < json_.size()) {
            const char character = json_[position];
            // Strings are passed over whole, so that a bracket inside one is not counted.
            if (character == '"') {
                const auto end = SkipString(position);
                if (!end) {
                    return std::nullopt;
                }
                position = *end;
                continue;
            }
            if (character == '{' || character == '[') {
                ++depth;
            } else if ((character == '}' || character == ']') && --depth == 0) {
                return position + 1;
            }
            ++position;
        }
        return std::nullopt;
    }
    // A number, true, false or null.
    std::size_t position = offset;
    while (position < json_.size() && !IsSpace(json_[position]) && json_[position] != ',' && json_[position] != ']' &&
           json_[position] != '}') {
        ++position;
    }
    return position;
}

std::optional<std::uint32_t> JsonLocator::UnicodeEscapeAt(std::size_t offset) const {
    // The size check comes first, so the reads below stay inside the text even when it ends in the
    // middle of an escape.
    if (offset + UnicodeEscapeSize > json_.size() || json_[offset] != '\\' || json_[offset + 1] != 'u') {
        return std::nullopt;
    }
    std::uint32_t unit = 0;
    for (std::size_t digit = 2; digit < UnicodeEscapeSize; ++digit) {
        const int value = HexDigitValue(json_[offset + digit]);
        if (value < 0) {
            return std::nullopt;
        }
        unit = unit * 16 + static_cast<std::uint32_t>(value);
    }
    return unit;
}

std::optional<std::string> JsonLocator::ReadString(std::size_t offset, std::size_t& end) const {
    const auto stringEnd = SkipString(offset);
    if (!stringEnd) {
        return std::nullopt;
    }
    // Set as soon as the string is known to close, so end holds even when an escape below cannot
    // be read; without a closing quote it is left untouched.
    end = *stringEnd;
    std::string text;
    std::size_t position = offset + 1;
    while (position < end - 1) {
        const char character = json_[position];
        if (character != '\\') {
            text += character;
            ++position;
            continue;
        }
        if (position + 1 >= end - 1) {
            return std::nullopt;
        }
        const char kind = json_[position + 1];
        if (kind == 'u') {
            const auto unit = UnicodeEscapeAt(position);
            if (!unit) {
                return std::nullopt;
            }
            position += UnicodeEscapeSize;
            std::uint32_t codePoint = *unit;
            if (IsHighSurrogate(*unit)) {
                const auto low = UnicodeEscapeAt(position);
                if (low && IsLowSurrogate(*low)) {
                    codePoint = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
                    position += UnicodeEscapeSize;
                } else {
                    codePoint = 0xFFFD;
                }
            } else if (IsLowSurrogate(*unit)) {
                codePoint = 0xFFFD;
            }
            AppendUtf8(text, codePoint);
            continue;
        }
        switch (kind) {
        case 'b':
            text += '\b';
            break;
        case 'f':
            text += '\f';
            break;
        case 'n':
            text += '\n';
            break;
        case 'r':
            text += '\r';
            break;
        case 't':
            text += '\t';
            break;
        default:
            text += kind;
            break;
        }
        position += 2;
    }
    return text;
}

std::size_t JsonLocator::Find(const ValuePath& path, bool key) const {
    // A byte order mark is no part of the first value, so the search starts behind it.
    std::size_t value = SkipSpace(json_.starts_with(ByteOrderMark) ? ByteOrderMark.size() : 0);
    std::size_t keyOffset = value;
    // For the path "a", 1 in {"a": [5, 7]} the first step moves value from 0 to 6, the bracket,
    // and sets keyOffset to 1. The second passes the 5 and moves value to 10, the 7.
    for (const auto& step : path) {
        std::optional<std::size_t> found;
        if (const auto* name = std::get_if<std::string>(&step)) {
            if (!At(value, '{')) {
                return value;
            }
            std::size_t position = SkipSpace(value + 1);
            while (At(position, '"')) {
                std::size_t keyEnd = 0;
                const auto memberName = ReadString(position, keyEnd);
                const std::size_t colon = SkipSpace(keyEnd);
                if (!memberName || !At(colon, ':')) {
                    break;
                }
                const std::size_t memberValue = SkipSpace(colon + 1);
                // The parser keeps the last of two members of one name.
                if (*memberName == *name) {
                    // The loop goes on after a match, so a later member of the same name replaces
                    // both offsets, and a break further on keeps what was found.
                    found = memberValue;
                    keyOffset = position;
                }
                const auto valueEnd = SkipValue(memberValue);
                if (!valueEnd) {
                    break;
                }
                position = SkipSpace(*valueEnd);
                if (!At(position, ',')) {
                    break;
                }
                position = SkipSpace(position + 1);
            }
        } else {
            const std::size_t index = std::get<std::size_t>(step);
            if (!At(value, '[')) {
                return value;
            }
            std::size_t position = SkipSpace(value + 1);
            for (std::size_t element = 0; position < json_.size() && !At(position, ']'); ++element) {
                if (element == index) {
                    found = position;
                    break;
                }
                const auto elementEnd = SkipValue(position);
                if (!elementEnd) {
                    break;
                }
                position = SkipSpace(*elementEnd);
                if (!At(position, ',')) {
                    break;
                }
                position = SkipSpace(position + 1);
            }
        }
        // The step leads nowhere, for example to a key that is missing, so the place of the value
        // that should hold it is given.
        if (!found) {
            return value;
        }
        value = *found;
    }
    // An array element has no key, so for a path ending in an index, or an empty one, the value's
    // place is given even when the key's was asked for.
    const bool lastIsName = !path.empty() && std::holds_alternative<std::string>(path.back());
    return key && lastIsName ? keyOffset : value;
}

std::size_t JsonLocator::CharacterOffset(std::size_t stringOffset, std::size_t index) const {
    if (!At(stringOffset, '"')) {
        return stringOffset;
    }
    std::size_t position = stringOffset + 1;
    for (std::size_t character = 0; character < index && position < json_.size() && json_[position] != '"';
         ++character) {
        if (json_[position] == '\\') {
            const auto unit = UnicodeEscapeAt(position);
            position += unit ? UnicodeEscapeSize : 2;
            // A surrogate pair written as two escapes is one character.
            if (unit && IsHighSurrogate(*unit)) {
                const auto low = UnicodeEscapeAt(position);
                if (low && IsLowSurrogate(*low)) {
                    position += UnicodeEscapeSize;
                }
            }
            continue;
        }
        ++position;
        while (position < json_.size() && IsContinuationByte(json_[position])) {
            ++position;
        }
    }
    // An escape cut off by the end of the text can carry position past it.
    return std::min(position, json_.size());
}

JsonLocator::Position JsonLocator::PositionOf(std::size_t offset) const {
    Position position;
    const std::size_t end = std::min(offset, json_.size());
    for (std::size_t index = 0; index < end; ++index) {
        if (json_[index] == '\n') {
            ++position.line;
            position.column = 1;
        } else if (!IsContinuationByte(json_[index])) {
            ++position.column;
        }
    }
    return position;
}
