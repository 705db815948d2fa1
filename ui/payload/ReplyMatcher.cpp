/*
 * Compiles an expected reply into something that can be matched against payloads, and explains a
 * refused pattern in terms of what the user typed. Create turns a regular expression into bytes
 * with BytePattern, compiles it and checks its size; on failure the offset goes from the engine's
 * text back to the user's pattern and on to a character column. The other kinds of match get no
 * engine, and an empty engine_ is what sends Match and Matches to ReplyMatch::Find instead.
 * Nothing changes after Create, so both can be called in any order.
 */
#include "ui/payload/ReplyMatcher.h"

#include "ui/payload/BytePattern.h"

#include <QCoreApplication>
#include <QString>

#include <re2/re2.h>

#include <algorithm>
#include <string>
#include <string_view>

namespace {

QString Translated(const char* text) {
    return QCoreApplication::translate("ReplyMatcher", text);
}

// The engine reads the pattern one byte a character and names the piece it
// refused in UTF-8: each character back to its byte.
std::string EngineBytes(const std::string& piece) {
    std::string bytes;
    for (std::size_t position = 0; position < piece.size(); ++position) {
        const auto lead = static_cast<unsigned char>(piece[position]);
        // In UTF-8 the characters U+0080 to U+00FF take two bytes, led by C2 or C3. A lead with
        // nothing after it is copied as it stands.
        if ((lead == 0xC2 || lead == 0xC3) && position + 1 < piece.size()) {
            const auto next = static_cast<unsigned char>(piece[position + 1]);
            // The lead's two low bits become the top of the byte, the next byte's six bits the
            // rest: C3 A9 gives C0 | 29, which is E9.
            bytes += static_cast<char>(((lead & 0x03U) << 6) | (next & 0x3FU));
            ++position;
        } else {
            bytes += piece[position];
        }
    }
    return bytes;
}

// Why the engine refused the pattern, in the user's words; piece is what it
// refused, as written.
QString Reason(re2::RE2::ErrorCode code, std::string_view piece) {
    const QString quoted = QString::fromStdString(ByteForms::WellFormedText(piece));
    switch (code) {
    case re2::RE2::ErrorBadEscape:
        // The engine reports "\1" as a bad escape like any other; a backslash with one digit from
        // 1 to 9 gets the message that says what the user was after.
        if (piece.size() == 2 && piece[1] >= '1' && piece[1] <= '9') {
            return Translated("back-references such as %1 are not supported").arg(quoted);
        }
        return Translated("invalid escape sequence %1").arg(quoted);
    case re2::RE2::ErrorBadCharClass:
        return Translated("invalid character class %1").arg(quoted);
    case re2::RE2::ErrorBadCharRange:
        return Translated("invalid character class range %1").arg(quoted);
    case re2::RE2::ErrorMissingBracket:
        return Translated("missing closing bracket of a character class");
    case re2::RE2::ErrorMissingParen:
        return Translated("missing closing parenthesis");
    case re2::RE2::ErrorUnexpectedParen:
        return Translated("unmatched closing parenthesis");
    case re2::RE2::ErrorTrailingBackslash:
        return Translated("\\ at the end of the pattern");
    case re2::RE2::ErrorRepeatArgument:
        return Translated("nothing to repeat before %1").arg(quoted);
    case re2::RE2::ErrorRepeatSize:
        return Translated("invalid repetition count %1: at most 1000, also when one repetition is inside another")
            .arg(quoted);
    case re2::RE2::ErrorRepeatOp:
        return Translated("invalid repetition %1").arg(quoted);
    case re2::RE2::ErrorBadPerlOp:
        // The engine has one code for every "(?" it does not know, so the piece's start tells
        // look-around from a mere slip in a group.
        for (const std::string_view lookaround : {"(?=", "(?!", "(?<=", "(?<!"}) {
            if (piece.starts_with(lookaround)) {
                return Translated("look-ahead and look-behind such as %1 are not supported").arg(quoted);
            }
        }
        return Translated("invalid group %1").arg(quoted);
    case re2::RE2::ErrorBadNamedCapture:
        return Translated("invalid group name %1").arg(quoted);
    case re2::RE2::ErrorPatternTooLarge:
        return Translated("the pattern is too large");
    default:
        return Translated("the pattern is refused");
    }
}

// Where in the pattern (a byte offset) the engine refused it: the piece it
// names, found in what it compiled.
std::size_t RefusedAt(const re2::RE2& engine, const BytePattern& pattern) {
    switch (engine.error_code()) {
    case re2::RE2::ErrorMissingParen:
    case re2::RE2::ErrorMissingBracket:
    case re2::RE2::ErrorTrailingBackslash:
    case re2::RE2::ErrorPatternTooLarge:
        // What is missing would have come at the end.
        return pattern.PatternOffset(pattern.text().size());
    case re2::RE2::ErrorUnexpectedParen:
        return pattern.strayParenthesis().value_or(pattern.PatternOffset(pattern.text().size()));
    default:
        break;
    }
    const std::string piece = EngineBytes(engine.error_arg());
    // An empty piece would be found at offset 0 and blame the first character, so it counts as not
    // found, and the end of the pattern is named.
    const std::size_t found = piece.empty() ? std::string::npos : pattern.text().find(piece);
    return pattern.PatternOffset(found == std::string::npos ? pattern.text().size() : found);
}

// Takes a byte offset but reports characters: in "é)" the stray parenthesis is at byte 2, after
// one character, so the index is 1 and the message says column 2.
ByteFormError Refusal(std::string_view pattern, std::size_t offset, const QString& reason) {
    // substr throws when it starts or ends up past the size, so the offset is held to the
    // pattern's length first.
    offset = std::min(offset, pattern.size());
    const std::size_t characterIndex = ByteForms::CharacterCount(pattern.substr(0, offset));
    const QString message = Translated("%1 at column %2 of the pattern").arg(reason).arg(characterIndex + 1);
    return ByteFormError{characterIndex, message.toStdString(), {}, {}};
}

// Only a view: the payload's bytes must stay alive as long as the piece and whatever the engine
// cuts from it.
re2::StringPiece Text(std::span<const std::uint8_t> payload) {
    return {reinterpret_cast<const char*>(payload.data()), payload.size()};
}

// Copies the bytes out. A group that took no part comes as a piece of size 0 and gives an empty
// vector.
std::vector<std::uint8_t> Bytes(const re2::StringPiece& piece) {
    const auto* start = reinterpret_cast<const std::uint8_t*>(piece.data());
    return {start, start + piece.size()};
}

}  // namespace

std::variant<ReplyMatcher, ByteFormError> ReplyMatcher::Create(ReplyMatch match) {
    ReplyMatcher matcher(std::move(match));
    // Equals, contains and the hex kinds need no compiling; engine_ stays null for them.
    if (matcher.match_.kind() != ReplyMatch::Kind::Regex) {
        return matcher;
    }
    const std::string& written = matcher.match_.text();
    auto made = BytePattern::FromText(written);
    if (const auto* inClass = std::get_if<BytePattern::MultiByteInClass>(&made)) {
        const QString reason =
            Translated("a character class holds single bytes, not '%1' (write (?:%1|...) in its place)")
                .arg(QString::fromStdString(inClass->character));
        return Refusal(written, inClass->offset, reason);
    }
    const BytePattern& pattern = std::get<BytePattern>(made);
    re2::RE2::Options options;
    // One byte is one character to the engine, so payloads that are not valid UTF-8 match too and
    // "." takes a single byte.
    options.set_encoding(re2::RE2::Options::EncodingLatin1);
    options.set_max_mem(MostEngineMemory);
    // A refusal is the caller's to show.
    options.set_log_errors(false);
    auto engine = std::make_shared<const re2::RE2>(pattern.text(), options);
    // The sizes below mean something only for a pattern that compiled, so this comes first.
    if (!engine->ok()) {
        return Refusal(written, RefusedAt(*engine, pattern),
                       Reason(engine->error_code(), EngineBytes(engine->error_arg())));
    }
    // The engine also runs a reversed program, to find where a match starts, and that one can be
    // larger than the forward one; both are held to the limit.
    if (engine->ProgramSize() > MostPatternSteps || engine->ReverseProgramSize() > MostPatternSteps) {
        return Refusal(written, written.size(), Reason(re2::RE2::ErrorPatternTooLarge, {}));
    }
    matcher.engine_ = std::move(engine);
    return matcher;
}

std::optional<ReplyMatcher::Captures> ReplyMatcher::Match(std::span<const std::uint8_t> payload,
                                                          std::size_t groups) const {
    if (!engine_) {
        const auto found = match_.Find(payload);
        if (!found) {
            return std::nullopt;
        }
        return Captures{
            Captures::value_type(payload.begin() + static_cast<std::ptrdiff_t>(found->start),
                                 payload.begin() + static_cast<std::ptrdiff_t>(found->start + found->size))};
    }
    const re2::StringPiece text = Text(payload);
    // AllGroups does not fit an int, so the count is cut to the pattern's groups before the cast.
    // With two groups in the pattern, a request for 5 gives 2 and a request for 1 gives 1.
    const auto wanted =
        static_cast<int>(std::min<std::size_t>(groups, static_cast<std::size_t>(engine_->NumberOfCapturingGroups())));
    // Whether it matches is the engine's cheapest question: asked with
    // groups, the engine may go straight to the slower search that finds
    // them, for a payload that does not match at all.
    if (wanted > 0 && !Matches(payload)) {
        return std::nullopt;
    }
    // One more than the groups, as the engine puts the whole match in the first piece.
    std::vector<re2::StringPiece> pieces(static_cast<std::size_t>(wanted) + 1);
    if (!engine_->Match(text, 0, text.size(), re2::RE2::UNANCHORED, pieces.data(), wanted + 1)) {
        return std::nullopt;
    }
    Captures captures;
    captures.reserve(pieces.size());
    // The pieces point into the payload, which belongs to the caller; the captures own their bytes
    // and may outlive it.
    for (const re2::StringPiece& piece : pieces) {
        captures.push_back(Bytes(piece));
    }
    return captures;
}

bool ReplyMatcher::Matches(std::span<const std::uint8_t> payload) const {
    if (!engine_) {
        return match_.Find(payload).has_value();
    }
    const re2::StringPiece text = Text(payload);
    // With no pieces to fill, the engine answers only yes or no and need not work out where the
    // match lies.
    return engine_->Match(text, 0, text.size(), re2::RE2::UNANCHORED, nullptr, 0);
}
