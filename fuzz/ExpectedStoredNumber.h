#pragma once

#include <QString>
#include <QVariant>

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// What the program must make of a stored value, worked out apart from its own
// reading path: only text is a number, and only when, without the white space
// the "C" locale knows around it, it is decimal digits of a value that fits
// 32 bits unsigned.
inline std::optional<std::uint32_t> ExpectedStoredNumber(std::string_view text) {
    constexpr std::string_view CSpaces = " \t\n\v\f\r";
    const std::size_t first = text.find_first_not_of(CSpaces);
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    text = text.substr(first, text.find_last_not_of(CSpaces) - first + 1);
    // from_chars takes no sign for an unsigned type and stops at the first
    // character that is not a digit; a value past 64 bits is out of range.
    std::uint64_t value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || value > std::numeric_limits<std::uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

inline std::optional<std::uint32_t> ExpectedStoredNumber(const QVariant& stored) {
    if (stored.typeId() != QMetaType::QString) {
        return std::nullopt;
    }
    // A character outside ASCII is neither a digit nor white space; 'x' stands
    // for it.
    const QString text = stored.toString();
    std::string ascii(static_cast<std::size_t>(text.size()), 'x');
    for (qsizetype index = 0; index < text.size(); ++index) {
        const char16_t unit = text[index].unicode();
        if (unit < 0x80) {
            ascii[static_cast<std::size_t>(index)] = static_cast<char>(unit);
        }
    }
    return ExpectedStoredNumber(std::string_view(ascii));
}
