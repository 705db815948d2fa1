/*
 * Turns the texts a reply is compared with into bytes once, so that Find works on raw bytes alone.
 * The two hex forms can fail to read and then give the error in place of a match. HexMask also
 * fills a second list, as long as the bytes, that tells which of them count. Find yields the place
 * of the match, and Description words the same condition for messages, shortened by the helpers at
 * the top.
 */
#include "core/payload/ReplyMatch.h"

#include "core/base/Bytes.h"

#include <algorithm>

namespace {

// A message quotes at most this much of a text or a pattern, and of a hex
// prefix this many bytes.
constexpr std::size_t LongestQuoted = 40;
constexpr std::size_t MostQuotedBytes = 16;
constexpr std::string_view Ellipsis = "\xE2\x80\xA6";

// On one line: a control character as its escape.
std::string Quoted(std::string_view text) {
    // The limit counts bytes, not characters: of 41 bytes the first 40 are shown and the ellipsis
    // is added below.
    const std::string_view shown = text.substr(0, std::min(text.size(), LongestQuoted));
    std::string quoted(1, '\'');
    for (const char character : ByteForms::WellFormedText(shown)) {
        // Unsigned, since where char is signed the bytes of a multi-byte UTF-8 character would be
        // negative and pass for control characters below 0x20.
        const auto byte = static_cast<std::uint8_t>(character);
        if (byte < 0x20 || byte == 0x7F) {
            quoted += ByteForms::FormatEscapedText(std::span(&byte, 1));
        } else {
            quoted += character;
        }
    }
    // A cut through a character leaves a replacement character, which
    // shows that something follows as well as the ellipsis does.
    if (text.size() > LongestQuoted) {
        quoted += Ellipsis;
    }
    return quoted + '\'';
}

// A HexMask's text: "??" in place of a byte's two digits.
constexpr std::string_view AnyByte = "??";

// The bytes as hex, "??" for each byte the mask leaves open, at most
// MostQuotedBytes of them.
std::string FormatMasked(const std::vector<std::uint8_t>& bytes, const std::vector<bool>& mask) {
    std::string text;
    const std::size_t shown = std::min(bytes.size(), MostQuotedBytes);
    for (std::size_t index = 0; index < shown; ++index) {
        if (index > 0) {
            text += ' ';
        }
        text += mask[index] ? ByteForms::FormatHexBytes(std::span(&bytes[index], 1)) : std::string(AnyByte);
    }
    if (bytes.size() > shown) {
        text += Ellipsis;
    }
    return text;
}

}  // namespace

ReplyMatch ReplyMatch::Equals(std::string text) {
    const auto bytes = AsBytes(text);
    // Copied before the text is moved into the match, so that no byte is read from a moved-from
    // string.
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    return ReplyMatch(Kind::Equals, std::move(text), std::move(copy));
}

ReplyMatch ReplyMatch::Contains(std::string text) {
    const auto bytes = AsBytes(text);
    std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
    return ReplyMatch(Kind::Contains, std::move(text), std::move(copy));
}

std::variant<ReplyMatch, ByteFormError> ReplyMatch::HexPrefix(std::string hex) {
    ByteFormResult bytes = ByteForms::ParseHexBytes(hex);
    if (bytes.error) {
        return *bytes.error;
    }
    return ReplyMatch(Kind::HexPrefix, std::move(hex), std::move(bytes.bytes));
}

std::variant<ReplyMatch, ByteFormError> ReplyMatch::HexMask(std::string mask) {
    std::vector<std::uint8_t> bytes;
    std::vector<bool> given;
    // The pieces between the "??" are hex bytes as ParseHexBytes reads them;
    // their errors count characters from the start of the whole text.
    const std::string_view text = mask;
    std::size_t pieceStart = 0;
    while (pieceStart <= text.size()) {
        const std::size_t wildcard = text.find(AnyByte, pieceStart);
        const std::size_t pieceEnd = wildcard == std::string_view::npos ? text.size() : wildcard;
        const std::size_t firstIndex = ByteForms::CharacterCount(text.substr(0, pieceStart));
        const ByteFormResult piece =
            ByteForms::ParseHexBytes(text.substr(pieceStart, pieceEnd - pieceStart), firstIndex);
        if (piece.error) {
            return *piece.error;
        }
        bytes.insert(bytes.end(), piece.bytes.begin(), piece.bytes.end());
        given.insert(given.end(), piece.bytes.size(), true);
        if (wildcard == std::string_view::npos) {
            break;
        }
        bytes.push_back(0);
        given.push_back(false);
        pieceStart = wildcard + AnyByte.size();
    }
    return ReplyMatch(Kind::HexMask, std::move(mask), std::move(bytes), std::move(given));
}

ReplyMatch ReplyMatch::Regex(std::string pattern) {
    return ReplyMatch(Kind::Regex, std::move(pattern), {});
}

std::optional<ReplyMatch::Span> ReplyMatch::Find(std::span<const std::uint8_t> payload) const {
    switch (kind_) {
    case Kind::Equals:
        // With both ends given, std::equal compares the lengths too, so a payload that merely
        // starts with the text does not match.
        if (!std::equal(payload.begin(), payload.end(), bytes_.begin(), bytes_.end())) {
            return std::nullopt;
        }
        return Span{0, bytes_.size()};
    case Kind::HexMask:
        if (payload.size() != bytes_.size()) {
            return std::nullopt;
        }
        for (std::size_t index = 0; index < payload.size(); ++index) {
            if (mask_[index] && payload[index] != bytes_[index]) {
                return std::nullopt;
            }
        }
        return Span{0, bytes_.size()};
    case Kind::Contains: {
        const auto found = std::search(payload.begin(), payload.end(), bytes_.begin(), bytes_.end());
        // "OK" in "a OK b" gives start 2 and size 2. An empty text is found at 0 with size 0, even
        // in an empty payload, where begin and end are the same; so the optional tells of a match,
        // not the size.
        if (found == payload.end() && !bytes_.empty()) {
            return std::nullopt;
        }
        return Span{static_cast<std::size_t>(found - payload.begin()), bytes_.size()};
    }
    case Kind::HexPrefix:
        // The size comes first: this std::equal reads as many payload bytes as bytes_ holds and
        // would run past the end of a shorter payload.
        if (payload.size() < bytes_.size() || !std::equal(bytes_.begin(), bytes_.end(), payload.begin())) {
            return std::nullopt;
        }
        return Span{0, bytes_.size()};
    // Nothing here means that the pattern was not tried, not that it failed to match.
    case Kind::Regex:
        break;
    }
    return std::nullopt;
}

std::string ReplyMatch::Description() const {
    switch (kind_) {
    case Kind::Equals:
        return "equal to " + Quoted(text_);
    case Kind::HexMask:
        return "like " + FormatMasked(bytes_, mask_);
    case Kind::Contains:
        return "containing " + Quoted(text_);
    case Kind::HexPrefix:
        if (bytes_.size() > MostQuotedBytes) {
            return "starting with " + ByteForms::FormatHexBytes(std::span(bytes_).first(MostQuotedBytes)) +
                   std::string(Ellipsis);
        }
        return "starting with " + ByteForms::FormatHexBytes(bytes_);
    case Kind::Regex:
        break;
    }
    return "matching " + Quoted(text_);
}
