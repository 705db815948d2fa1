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
    const std::string_view shown = text.substr(0, std::min(text.size(), LongestQuoted));
    std::string quoted(1, '\'');
    for (const char character : ByteForms::WellFormedText(shown)) {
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

}  // namespace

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

ReplyMatch ReplyMatch::Regex(std::string pattern) {
    return ReplyMatch(Kind::Regex, std::move(pattern), {});
}

std::optional<ReplyMatch::Span> ReplyMatch::Find(std::span<const std::uint8_t> payload) const {
    switch (kind_) {
    case Kind::Contains: {
        const auto found = std::search(payload.begin(), payload.end(), bytes_.begin(), bytes_.end());
        if (found == payload.end() && !bytes_.empty()) {
            return std::nullopt;
        }
        return Span{static_cast<std::size_t>(found - payload.begin()), bytes_.size()};
    }
    case Kind::HexPrefix:
        if (payload.size() < bytes_.size() || !std::equal(bytes_.begin(), bytes_.end(), payload.begin())) {
            return std::nullopt;
        }
        return Span{0, bytes_.size()};
    case Kind::Regex:
        break;
    }
    return std::nullopt;
}

std::string ReplyMatch::Description() const {
    switch (kind_) {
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
