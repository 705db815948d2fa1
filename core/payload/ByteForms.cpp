/*
 * Turns typed text into the bytes to send, and bytes back into text, in two notations: text with
 * backslash escapes and hex bytes. Parse picks the parser by form; a parser walks the text once
 * and gives either all the bytes or, at the first problem, an error built by Failure. Errors are
 * placed by character, not by byte, so the UTF-8 helpers, which rest on WellFormedSize, decide
 * what counts as one character. What FormatEscapedText and FormatHexBytes write, the matching
 * parser reads back to the same bytes.
 */
#include "core/payload/ByteForms.h"

#include "core/base/HexDigits.h"

namespace ByteForms {
namespace {

constexpr char Backslash = '\\';

// Stands in the message for a byte that begins no well-formed character, so
// that the message itself stays valid UTF-8.
constexpr std::string_view ReplacementCharacter = "\xEF\xBF\xBD";

// The size of the well-formed UTF-8 character at position, or 0 when the
// bytes there form none (the table of well-formed byte sequences of Unicode:
// no overlong forms, no surrogates, nothing above U+10FFFF).
std::size_t WellFormedSize(std::string_view text, std::size_t position) {
    const auto byte = [&](std::size_t offset) -> unsigned {
        return static_cast<unsigned char>(text[position + offset]);
    };
    const std::size_t available = text.size() - position;
    // position must lie inside the text: the lead byte is read before available is looked at.
    const unsigned lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    // Only the second byte's range depends on the lead. E0 80 80 would be an overlong form, so E0
    // needs A0 or more; ED A0 80 would be the surrogate U+D800, so ED stops at 9F. F0 and F4 are
    // narrowed likewise, against overlong forms and values above U+10FFFF.
    unsigned secondLow = 0x80;
    unsigned secondHigh = 0xBF;
    std::size_t size = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        if (lead == 0xE0) {
            secondLow = 0xA0;
        } else if (lead == 0xED) {
            secondHigh = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        if (lead == 0xF0) {
            secondLow = 0x90;
        } else if (lead == 0xF4) {
            secondHigh = 0x8F;
        }
    } else {
        // Continuation bytes 80 to BF end here, as do C0, C1 and F5 to FF, which begin no
        // well-formed character.
        return 0;
    }
    // The size is tested first, so that byte(1) is not read past the end when the text stops
    // inside a character.
    if (available < size || byte(1) < secondLow || byte(1) > secondHigh) {
        return 0;
    }
    for (std::size_t offset = 2; offset < size; ++offset) {
        if (byte(offset) < 0x80 || byte(offset) > 0xBF) {
            return 0;
        }
    }
    return size;
}

// The character at position as a message quotes it.
std::string_view QuotedCharacter(std::string_view text, std::size_t position) {
    const std::size_t size = WellFormedSize(text, position);
    return size == 0 ? ReplacementCharacter : text.substr(position, size);
}

// False past the end, so the parsers can probe ahead without a bounds check of their own.
bool IsHexDigitAt(std::string_view text, std::size_t position) {
    return position < text.size() && HexDigitValue(text[position]) >= 0;
}

// Both positions must already have passed IsHexDigitAt; nothing is checked here. "41" gives 4 * 16
// + 1 = 65.
std::uint8_t HexPairValue(std::string_view text, std::size_t position) {
    return static_cast<std::uint8_t>(HexDigitValue(text[position]) * 16 + HexDigitValue(text[position + 1]));
}

bool IsHexSeparator(char character) {
    switch (character) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case ':':
    case ',':
    case '-':
        return true;
    default:
        return false;
    }
}

// The problems, each with %1 for the character as typed and %2 for its column.
constexpr const char* NothingToEscape = WIRELARK_TRANSLATE_NOOP("ByteForms", "'%1' at column %2 has nothing to escape");
constexpr const char* NeedsTwoHexDigits =
    WIRELARK_TRANSLATE_NOOP("ByteForms", "'%1' at column %2 needs two hex digits");
constexpr const char* NotAnEscape = WIRELARK_TRANSLATE_NOOP("ByteForms", "'%1' at column %2 is not an escape");
constexpr const char* NotAHexDigit = WIRELARK_TRANSLATE_NOOP("ByteForms", "'%1' at column %2 is not a hex digit");
constexpr const char* HalfAByte =
    WIRELARK_TRANSLATE_NOOP("ByteForms", "'%1' at column %2 is half a byte: hex bytes take two digits");

// Fills the pattern in one pass, so the text put in for %1 is not itself searched for markers. The
// column shown is one more than the index: index 0 reads as column 1. The unfilled pattern and the
// quoted text go into the error beside the finished message.
ByteFormResult Failure(std::size_t characterIndex, std::string_view quoted, std::string_view problem) {
    const std::string column = std::to_string(characterIndex + 1);
    std::string message;
    message.reserve(problem.size() + quoted.size() + column.size());
    for (std::size_t position = 0; position < problem.size(); ++position) {
        const bool marker = problem[position] == '%' && position + 1 < problem.size();
        if (marker && problem[position + 1] == '1') {
            message += quoted;
            ++position;
        } else if (marker && problem[position + 1] == '2') {
            message += column;
            ++position;
        } else {
            message += problem[position];
        }
    }
    // The bytes stay empty: what was decoded before the problem is not handed out.
    return ByteFormResult{{}, ByteFormError{characterIndex, std::move(message), problem, std::string(quoted)}};
}

std::optional<std::uint8_t> SimpleEscapeValue(char character) {
    switch (character) {
    case '\\':
        return 0x5C;
    case 'n':
        return 0x0A;
    case 'r':
        return 0x0D;
    case 't':
        return 0x09;
    // Takes no digits after it: "\012" is a zero byte followed by the characters 1 and 2.
    case '0':
        return 0x00;
    case '"':
        return 0x22;
    default:
        return std::nullopt;
    }
}

}  // namespace

std::string_view Placeholder(SendBytesForm form) {
    switch (form) {
    case SendBytesForm::TextWithEscapes:
        return TextWithEscapesPlaceholder;
    case SendBytesForm::HexBytes:
        return HexBytesPlaceholder;
    case SendBytesForm::Text:
        break;
    }
    return {};
}

// Matches the number instead of casting it, so a stored value that names no known form becomes
// Text and not an enum value that the switches here have no case for.
SendBytesForm FormFromStored(std::int64_t stored) {
    switch (stored) {
    case static_cast<std::int64_t>(SendBytesForm::TextWithEscapes):
        return SendBytesForm::TextWithEscapes;
    case static_cast<std::int64_t>(SendBytesForm::HexBytes):
        return SendBytesForm::HexBytes;
    default:
        return SendBytesForm::Text;
    }
}

ByteFormResult Parse(std::string_view text, SendBytesForm form) {
    switch (form) {
    case SendBytesForm::TextWithEscapes:
        return ParseEscapedText(text);
    case SendBytesForm::HexBytes:
        return ParseHexBytes(text);
    case SendBytesForm::Text:
        break;
    }
    // Plain text goes out byte for byte, with no check of its UTF-8, so this form cannot fail.
    return ByteFormResult{{text.begin(), text.end()}, std::nullopt};
}

// position counts bytes and characterIndex counts characters, and each branch must advance both: a
// two-byte character moves them by 2 and 1. firstIndex is the index of the text's first character,
// so a caller parsing a piece of a longer text can get errors placed within the whole.
ByteFormResult ParseEscapedText(std::string_view text, std::size_t firstIndex) {
    std::vector<std::uint8_t> bytes;
    // No character or escape yields more bytes than it takes up in the text, so this room is
    // enough.
    bytes.reserve(text.size());
    std::size_t characterIndex = firstIndex;
    std::size_t position = 0;
    while (position < text.size()) {
        if (text[position] != Backslash) {
            // A character that is no escape is copied whole, so a
            // continuation byte is never taken for the start of one.
            const std::size_t size = CharacterSize(text, position);
            bytes.insert(bytes.end(), text.begin() + static_cast<std::ptrdiff_t>(position),
                         text.begin() + static_cast<std::ptrdiff_t>(position + size));
            position += size;
            ++characterIndex;
            continue;
        }
        const std::size_t escapeStart = position;
        if (position + 1 == text.size()) {
            return Failure(characterIndex, "\\", NothingToEscape);
        }
        const char kind = text[position + 1];
        if (kind == 'x') {
            std::size_t digits = 0;
            // Stops at two digits, so in "\x414" the escape is 41 and the last 4 is plain text.
            while (digits < 2 && IsHexDigitAt(text, position + 2 + digits)) {
                ++digits;
            }
            if (digits < 2) {
                return Failure(characterIndex, text.substr(escapeStart, 2 + digits), NeedsTwoHexDigits);
            }
            bytes.push_back(HexPairValue(text, position + 2));
            position += 4;
            characterIndex += 4;
            continue;
        }
        const std::optional<std::uint8_t> value = SimpleEscapeValue(kind);
        if (!value) {
            // Quotes the whole character behind the backslash, not its first byte alone, which
            // would leave broken UTF-8 in the message.
            std::string quoted(1, Backslash);
            quoted += QuotedCharacter(text, position + 1);
            return Failure(characterIndex, quoted, NotAnEscape);
        }
        bytes.push_back(*value);
        position += 2;
        characterIndex += 2;
    }
    return ByteFormResult{std::move(bytes), std::nullopt};
}

ByteFormResult ParseHexBytes(std::string_view text, std::size_t firstIndex) {
    std::vector<std::uint8_t> bytes;
    // A byte takes at least two characters of text, so this room is enough.
    bytes.reserve(text.size() / 2);
    // Only an error needs a character index: it is counted then.
    const auto indexOf = [&](std::size_t position) { return firstIndex + CharacterCount(text.substr(0, position)); };
    std::size_t position = 0;
    while (position < text.size()) {
        const char character = text[position];
        if (IsHexSeparator(character)) {
            ++position;
            continue;
        }
        // Has to be tested before the plain pair: 0 is itself a hex digit, and "0x41" would
        // otherwise fail at the x.
        const bool prefixed =
            character == '0' && position + 1 < text.size() && (text[position + 1] == 'x' || text[position + 1] == 'X');
        if (prefixed) {
            std::size_t digits = 0;
            while (digits < 2 && IsHexDigitAt(text, position + 2 + digits)) {
                ++digits;
            }
            if (digits < 2) {
                return Failure(indexOf(position), text.substr(position, 2 + digits), NeedsTwoHexDigits);
            }
            bytes.push_back(HexPairValue(text, position + 2));
            position += 4;
            continue;
        }
        if (!IsHexDigitAt(text, position)) {
            return Failure(indexOf(position), QuotedCharacter(text, position), NotAHexDigit);
        }
        // Pairs need no separator between them: "4142" gives 41 and 42, while "414" gives 41 and
        // then fails on the last 4.
        if (IsHexDigitAt(text, position + 1)) {
            bytes.push_back(HexPairValue(text, position));
            position += 2;
            continue;
        }
        // A single digit is itself the problem when the text ends or a separator follows, as in "4
        // 1"; otherwise the character after it is, as in "4g".
        if (position + 1 == text.size() || IsHexSeparator(text[position + 1])) {
            return Failure(indexOf(position), text.substr(position, 1), HalfAByte);
        }
        return Failure(indexOf(position + 1), QuotedCharacter(text, position + 1), NotAHexDigit);
    }
    return ByteFormResult{std::move(bytes), std::nullopt};
}

std::string FormatHexBytes(std::span<const std::uint8_t> bytes) {
    std::string text;
    // Without this return the size reserved below would be 0 * 3 - 1, which wraps round to a huge
    // unsigned number.
    if (bytes.empty()) {
        return text;
    }
    text.reserve(bytes.size() * 3 - 1);
    for (const std::uint8_t byte : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += HexDigit(byte >> 4);
        text += HexDigit(byte);
    }
    return text;
}

std::string FormatEscapedText(std::span<const std::uint8_t> bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const std::uint8_t byte : bytes) {
        switch (byte) {
        case 0x5C:
            text += "\\\\";
            break;
        case 0x22:
            text += "\\\"";
            break;
        case 0x0A:
            text += "\\n";
            break;
        case 0x0D:
            text += "\\r";
            break;
        case 0x09:
            text += "\\t";
            break;
        case 0x00:
            text += "\\0";
            break;
        default:
            // Each byte is judged alone, so those from 80 up become escapes even where they form
            // UTF-8 together. An escape has two digits and the parser takes exactly two, so 01 41
            // can be written "\x01A" without the A being read as a digit.
            if (byte >= 0x20 && byte <= 0x7E) {
                text += static_cast<char>(byte);
            } else {
                text += "\\x";
                text += HexDigit(byte >> 4);
                text += HexDigit(byte);
            }
            break;
        }
    }
    return text;
}

std::size_t CharacterSize(std::string_view text, std::size_t position) {
    const std::size_t size = WellFormedSize(text, position);
    // Never 0: the loops over a text advance by this size and would stand still on an ill-formed
    // byte.
    return size == 0 ? 1 : size;
}

// An ill-formed byte counts as one character: 61 C3 A9 FF is three characters in four bytes.
std::size_t CharacterCount(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t position = 0; position < text.size(); position += CharacterSize(text, position)) {
        ++count;
    }
    return count;
}

// Puts one replacement character in for each ill-formed byte, so the character count stays the
// same. The replacement takes three bytes, so the result can outgrow the room reserved: 61 FF 62
// becomes five bytes.
std::string WellFormedText(std::string_view text) {
    std::string wellFormed;
    wellFormed.reserve(text.size());
    for (std::size_t position = 0; position < text.size(); position += CharacterSize(text, position)) {
        wellFormed += QuotedCharacter(text, position);
    }
    return wellFormed;
}

}  // namespace ByteForms
