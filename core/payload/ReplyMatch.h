#pragma once

#include "core/payload/ByteForms.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// What a reply's payload must hold to be the one expected: exactly a text, a
// text anywhere in it, hex bytes at its start, hex bytes with bytes of any
// value between them ("01 ?? 03"), or a match of a regular expression. All
// but the last are matched here; a regular expression by ReplyMatcher, which
// has the engine, on the payload's bytes.
class ReplyMatch {
public:
    enum class Kind { Equals, Contains, HexPrefix, HexMask, Regex };

    // Where in the payload the match lies.
    struct Span {
        std::size_t start = 0;
        std::size_t size = 0;

        bool operator==(const Span&) const = default;
    };

    // The text's UTF-8 bytes and nothing else.
    static ReplyMatch Equals(std::string text);
    // The text's UTF-8 bytes anywhere in the payload.
    static ReplyMatch Contains(std::string text);
    // The bytes of the hex text (the "Hex Bytes" form, without tokens) at
    // the payload's start; why not, when the text is not in that form.
    static std::variant<ReplyMatch, ByteFormError> HexPrefix(std::string hex);
    // A payload of as many bytes as the text names, "??" standing for a
    // byte of any value: "01 ?? 03" matches 01 7F 03. Why not, when the
    // text is not hex bytes and "??".
    static std::variant<ReplyMatch, ByteFormError> HexMask(std::string mask);
    static ReplyMatch Regex(std::string pattern);

    Kind kind() const { return kind_; }
    // As written: the text, the hex text or the pattern.
    const std::string& text() const { return text_; }
    // The bytes an Equals, Contains, HexPrefix or HexMask looks for; a
    // HexMask's "??" stands as 00.
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    // For a HexMask: true for each byte that must be as given, false for
    // "??". Empty for the other kinds.
    const std::vector<bool>& mask() const { return mask_; }

    // Where the match lies in the payload (the first place), or nothing. A
    // Regex is never matched here.
    std::optional<Span> Find(std::span<const std::uint8_t> payload) const;

    // What the reply must be, for messages: "equal to 'ping'", "containing
    // 'OK'", "starting with 06 01", "like 01 ?? 03", "matching '^v[0-9]+'".
    std::string Description() const;

    bool operator==(const ReplyMatch&) const = default;

private:
    ReplyMatch(Kind kind, std::string text, std::vector<std::uint8_t> bytes, std::vector<bool> mask = {})
        : kind_(kind), text_(std::move(text)), bytes_(std::move(bytes)), mask_(std::move(mask)) {}

    Kind kind_;
    std::string text_;
    std::vector<std::uint8_t> bytes_;
    std::vector<bool> mask_;
};
