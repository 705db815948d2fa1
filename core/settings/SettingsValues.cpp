/*
 * Packs the send mode, display format and transmitted switch into one flags word and back, and
 * reads numbers from text in two ways. ParseStoredValue is strict and gives nothing for text that
 * is not wholly a 32-bit number, while ParseAtoi takes what digits it finds and always gives a
 * value.
 */
#include "core/settings/SettingsValues.h"

#include <limits>

namespace {

constexpr std::uint32_t ByteMask = 0xFFu;
constexpr int DisplayFormatShift = 8;
constexpr std::uint32_t ShowTransmittedBit = 1u << 16;

bool IsDigit(char character) {
    return character >= '0' && character <= '9';
}

// White space as isspace() in the "C" locale knows it.
bool IsSpace(char character) {
    return character == ' ' || (character >= '\t' && character <= '\r');
}

std::string_view TrimSpace(std::string_view text) {
    while (!text.empty() && IsSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsSpace(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

// For example, 0x00010102 gives send mode 2, display format 1 and transmitted shown. Bits above 16
// are ignored, so a word that is split and built again loses them.
FlagsWord SplitFlags(std::uint32_t flags) {
    return FlagsWord{
        static_cast<SendMode>(flags & ByteMask),
        static_cast<DisplayFormat>((flags >> DisplayFormatShift) & ByteMask),
        (flags & ShowTransmittedBit) != 0,
    };
}

std::uint32_t BuildFlags(const FlagsWord& flags) {
    // Without the test for negative values, None (-1) would be masked to 255 and stored as that.
    // Larger values keep their low eight bits, so neither field can spill into the next.
    const auto storedByte = [](std::int32_t value) {
        return value < 0 ? 0u : static_cast<std::uint32_t>(value) & ByteMask;
    };
    return storedByte(static_cast<std::int32_t>(flags.sendMode)) |
           (storedByte(static_cast<std::int32_t>(flags.displayFormat)) << DisplayFormatShift) |
           (flags.showTransmitted ? ShowTransmittedBit : 0);
}

std::optional<std::uint32_t> ParseStoredValue(std::string_view text) {
    // White space around the number is allowed: an edited settings file
    // easily gains some, and it changes no digit.
    text = TrimSpace(text);
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char character : text) {
        if (!IsDigit(character)) {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(character - '0');
        // Checked after every digit: value is then below 2^32 before the next one, so ten times it
        // plus 9 fits 64 bits however long the text is. "4294967295" passes, and "4294967296" is
        // refused at its last digit.
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

std::int32_t ParseAtoi(std::string_view text) {
    std::size_t position = 0;
    while (position < text.size() && IsSpace(text[position])) {
        ++position;
    }
    bool negative = false;
    if (position < text.size() && (text[position] == '+' || text[position] == '-')) {
        negative = text[position] == '-';
        ++position;
    }
    // The magnitude is kept below 2^31 + 1 so that it never overflows; both
    // limits of a 32-bit int are within reach of it.
    constexpr std::int64_t limit = static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1;
    std::int64_t magnitude = 0;
    while (position < text.size() && IsDigit(text[position])) {
        magnitude = magnitude * 10 + (text[position] - '0');
        if (magnitude > limit) {
            magnitude = limit;
        }
        ++position;
    }
    // At the limit of 2147483648, a minus sign gives exactly the lowest 32-bit int, while without
    // one the value is one too high and is lowered to 2147483647.
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<std::int32_t>::max()) {
        return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(value);
}
