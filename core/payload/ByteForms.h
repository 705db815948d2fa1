#pragma once

#include "core/base/Translatable.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// How the text of the send buffer becomes a datagram's bytes. The numbers are
// the ones a settings file stores.
enum class SendBytesForm : std::int32_t { Text = 0, TextWithEscapes = 1, HexBytes = 2 };

// Why a text makes no datagram. The index counts Unicode code points of the
// text (a byte that starts no well-formed UTF-8 character counts as one), so
// that the window can put its caret on the fault; the message names the
// character as typed and its column (index + 1), e.g.
// "'G' at column 4 is not a hex digit". The window puts "Not sent: " before it.
// The message is problem with %1 (character) and %2 (the column) filled in,
// so that the Qt layer can fill in a translation of problem the same way.
struct ByteFormError {
    std::size_t characterIndex = 0;
    std::string message;
    std::string_view problem;
    std::string character;

    // The message says all the rest does: two errors are the same when their
    // place and message are.
    bool operator==(const ByteFormError& other) const {
        return characterIndex == other.characterIndex && message == other.message;
    }
};

// The datagram's bytes, or why there are none (then bytes is empty).
struct ByteFormResult {
    std::vector<std::uint8_t> bytes;
    std::optional<ByteFormError> error;
};

namespace ByteForms {

// Shown in the empty send buffer; Text has none.
constexpr std::string_view TextWithEscapesPlaceholder =
    WIRELARK_TRANSLATE_NOOP("ByteForms", "text with escapes, e.g. Hello\\r\\n or \\x01");
constexpr std::string_view HexBytesPlaceholder = WIRELARK_TRANSLATE_NOOP("ByteForms", "hex bytes, e.g. 01 A0 FF");
std::string_view Placeholder(SendBytesForm form);

// A number read from a settings file; one that names no form is Text.
SendBytesForm FormFromStored(std::int64_t stored);

// The bytes the text stands for in the given form. The text is the send
// buffer's, in UTF-8.
ByteFormResult Parse(std::string_view text, SendBytesForm form);

// \\ \n \r \t \0 \xHH \" stand for their bytes; anything else is the text's
// own bytes. An unknown escape, \x without two hex digits and a backslash at
// the end are errors. For a text that is a piece of a longer one,
// firstIndex is the character index of its first character there, so that
// an error counts from the start of the whole.
ByteFormResult ParseEscapedText(std::string_view text, std::size_t firstIndex = 0);

// Bytes of two hex digits each, either case, one after another or apart;
// white space, ':', ',' and '-' may stand between bytes and 0x or 0X before
// one. No bytes at all is no error. firstIndex as for ParseEscapedText.
ByteFormResult ParseHexBytes(std::string_view text, std::size_t firstIndex = 0);

// "01 A0 FF": what ParseHexBytes reads back as the same bytes.
std::string FormatHexBytes(std::span<const std::uint8_t> bytes);

// Printable ASCII as it is, except backslash and double quote; every other
// byte as an escape. ParseEscapedText reads it back as the same bytes.
std::string FormatEscapedText(std::span<const std::uint8_t> bytes);

// The bytes of the character at position: a well-formed UTF-8 character's,
// or 1 for a byte that begins none, which is a character of its own.
std::size_t CharacterSize(std::string_view text, std::size_t position);

// The characters of a text as error indexes count them.
std::size_t CharacterCount(std::string_view text);

// The text with each byte that begins no well-formed character replaced by
// U+FFFD, as messages quote what was typed.
std::string WellFormedText(std::string_view text);

}  // namespace ByteForms
