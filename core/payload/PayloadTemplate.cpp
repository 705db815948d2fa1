/*
 * Turns a text into a list of literal runs and tokens once, then builds a datagram's bytes from
 * that list at each send. Parse walks the text from token to token and leaves what lies between
 * them to the ByteForms parsers; the first fault ends the reading with an error and an empty
 * payload. The parts stand in the order of the text, and Evaluate depends on that order, since a
 * checksum covers the bytes put out before it. Evaluate changes nothing in the template, so one
 * template serves many sends.
 */
#include "core/payload/PayloadTemplate.h"

#include "core/base/Bytes.h"
#include "core/payload/Checksums.h"

#include <algorithm>
#include <random>

namespace {

using TokenKind = PayloadTemplate::TokenKind;

constexpr char Backslash = '\\';
constexpr char TokenOpen = '{';
constexpr char TokenClose = '}';
constexpr char CaptureSign = '$';

struct NamedToken {
    std::string_view name;
    TokenKind kind;
};

// ReadToken matches these names whole, while NamesToken compares only what stands before a ':'.
// The plain "seq" entry is thus what makes {seq:u64} count as a token and be refused; a new name
// with an argument needs its bare head known there too, or escaped text sends it as typed.
constexpr NamedToken namedTokens[] = {
    {"seq", TokenKind::Sequence},
    {"seq:u8", TokenKind::SequenceU8},
    {"seq:u16be", TokenKind::SequenceU16BigEndian},
    {"seq:u16le", TokenKind::SequenceU16LittleEndian},
    {"seq:u32be", TokenKind::SequenceU32BigEndian},
    {"seq:u32le", TokenKind::SequenceU32LittleEndian},
    {"crc16-modbus", TokenKind::Crc16Modbus},
    {"crc32", TokenKind::Crc32},
};
constexpr std::string_view SequencePrefix = "seq:";
constexpr std::string_view RandomName = "rand";
constexpr std::string_view RandomPrefix = "rand:";
// 1024 has four digits; more are never a count in range, and reading them
// could overflow.
constexpr std::size_t MostCountDigits = 4;
// No token's name is near this long: a longer one is quoted cut short, so
// that a stray '{' does not quote a whole text back.
constexpr std::size_t LongestQuotedName = 32;
constexpr std::string_view Ellipsis = "\xE2\x80\xA6";

std::string Column(std::size_t characterIndex) {
    return " at column " + std::to_string(characterIndex + 1);
}

// "{name}" as typed, cut short when long, in valid UTF-8.
std::string QuotedToken(std::string_view name) {
    std::size_t end = 0;
    std::size_t characters = 0;
    while (end < name.size() && characters < LongestQuotedName) {
        // Continuation bytes go with the character before them.
        ++end;
        while (end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
            ++end;
        }
        ++characters;
    }
    std::string quoted(1, TokenOpen);
    quoted += ByteForms::WellFormedText(name.substr(0, end));
    if (end < name.size()) {
        quoted += Ellipsis;
    }
    quoted += TokenClose;
    return quoted;
}

// The message is complete here, so problem and character stay empty, unlike in an error that the
// byte forms fill in.
PayloadTemplate::ParseResult Failure(std::size_t characterIndex, std::string message) {
    return {{}, ByteFormError{characterIndex, std::move(message), {}, {}}, {}};
}

// Gives nothing for an empty text, so {rand} and {rand:} are both refused. Leading zeros use up
// digits: "0016" is 16, but "01024" is too long.
std::optional<std::size_t> RandomCount(std::string_view digits) {
    if (digits.empty() || digits.size() > MostCountDigits ||
        !std::all_of(digits.begin(), digits.end(), [](char digit) { return digit >= '0' && digit <= '9'; })) {
        return std::nullopt;
    }
    std::size_t count = 0;
    for (const char digit : digits) {
        count = count * 10 + static_cast<std::size_t>(digit - '0');
    }
    if (count < 1 || count > PayloadTemplate::MostRandomBytes) {
        return std::nullopt;
    }
    return count;
}

// Whether a name between braces is meant as a token: a token's own name, or
// one with an argument after a ':'. Anything else is text that happens to
// hold a brace, as JSON does.
bool NamesToken(std::string_view name) {
    // Without a ':' find gives npos and the head is the whole name. {seq: 1} has the head seq and
    // is meant as a token; {"seq": 1} has its quotes in the head and stays text.
    const std::string_view head = name.substr(0, name.find(':'));
    return std::any_of(std::begin(namedTokens), std::end(namedTokens),
                       [head](const NamedToken& token) { return token.name == head; }) ||
           head == RandomName;
}

// Whether the '{' at position begins a token: "{{", or a name meant as a
// token and closed by a '}' before any other brace.
bool BeginsToken(std::string_view text, std::size_t position) {
    if (position + 1 < text.size() && text[position + 1] == TokenOpen) {
        return true;
    }
    // Stopping at either brace keeps an outer JSON brace apart from a token inside it: in
    // {"n":{seq}} the first '{' meets another '{' and is text, the second meets '}' and is a
    // token.
    const std::size_t close = text.find_first_of("{}", position + 1);
    return close != std::string_view::npos && text[close] == TokenClose &&
           NamesToken(text.substr(position + 1, close - position - 1));
}

// The token a name between braces stands for, or why it stands for none.
std::optional<std::string> ReadToken(std::string_view name, std::size_t characterIndex, PayloadTemplate::Part& part) {
    // Nothing returned means success here, and only then is part filled in; a string is the
    // error's message.
    for (const NamedToken& token : namedTokens) {
        if (name == token.name) {
            part.token = token.kind;
            return std::nullopt;
        }
    }
    if (name == RandomName || name.starts_with(RandomPrefix)) {
        // The bare name "rand" is shorter than the prefix "rand:", and substr throws when it
        // starts past the end. The min makes it start at the end instead, which gives no digits
        // and so the error below.
        if (const auto count = RandomCount(name.substr(std::min(name.size(), RandomPrefix.size())))) {
            part.token = TokenKind::Random;
            part.count = *count;
            return std::nullopt;
        }
        return "token " + QuotedToken(name) + Column(characterIndex) + ": {rand:N} takes a count N from 1 to " +
               std::to_string(PayloadTemplate::MostRandomBytes);
    }
    std::string message = "unknown token " + QuotedToken(name) + Column(characterIndex);
    if (name.starts_with(SequencePrefix)) {
        message += ": {seq:...} is u8, u16be, u16le, u32be or u32le";
    }
    return message;
}

template <class Number>
void AppendBigEndian(std::vector<std::uint8_t>& bytes, Number value) {
    // The shift is unsigned and could not go below zero to end the loop, so it runs one byte ahead
    // and 8 is taken off at use. A 16-bit 0x0102 is shifted by 8, then by 0: 01 02.
    for (std::size_t shift = sizeof(Number) * 8; shift > 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(value >> (shift - 8)));
    }
}

template <class Number>
void AppendLittleEndian(std::vector<std::uint8_t>& bytes, Number value) {
    for (std::size_t shift = 0; shift < sizeof(Number) * 8; shift += 8) {
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// For a caller that gave no source of its own.
void DefaultRandomBytes(std::span<std::uint8_t> bytes) {
    // Seeded once in each thread, so calls on different threads share no generator state and need
    // no lock.
    thread_local std::mt19937 generator{std::random_device{}()};
    for (std::uint8_t& byte : bytes) {
        byte = static_cast<std::uint8_t>(generator());
    }
}

// What follows a '$' at position: a group's part or a literal '$', and the
// characters it takes; nothing when it is neither.
std::optional<PayloadTemplate::Part> ReadCapture(std::string_view text, std::size_t position) {
    if (position + 1 >= text.size()) {
        return std::nullopt;
    }
    const char next = text[position + 1];
    PayloadTemplate::Part part;
    // A part without a token tells the caller that this was "$$". Both kinds take exactly two
    // characters, which the callers skip.
    if (next == CaptureSign) {
        part.literal.push_back(static_cast<std::uint8_t>(CaptureSign));
        return part;
    }
    if (next < '0' || next > '9') {
        return std::nullopt;
    }
    // Only one digit is read: "$12" is group 1 followed by the character '2'.
    part.token = TokenKind::Capture;
    part.count = static_cast<std::size_t>(next - '0');
    return part;
}

std::string CaptureProblem(std::size_t characterIndex) {
    return "'$'" + Column(characterIndex) + ": $0 to $9 stand for the match's groups, $$ for a '$'";
}

}  // namespace

// Only '$' is special here; backslashes and braces are the text's own bytes. "a$1b$$" becomes the
// literal "a", group 1 and the literal "b$".
PayloadTemplate::ParseResult PayloadTemplate::ParseTextWithCaptures(std::string_view text) {
    ParseResult result;
    std::size_t pieceStart = 0;
    std::size_t position = text.find(CaptureSign);
    while (position != std::string_view::npos) {
        auto part = ReadCapture(text, position);
        if (!part) {
            const std::size_t index = ByteForms::CharacterCount(text.substr(0, position));
            return Failure(index, CaptureProblem(index));
        }
        result.payload.AddLiteral(AsBytes(text.substr(pieceStart, position - pieceStart)));
        if (part->token) {
            result.payload.parts_.push_back(std::move(*part));
        } else {
            result.payload.AddLiteral(part->literal);
        }
        // The search goes on behind both characters, so that the second '$' of "$$1" does not
        // start a group. ReadCapture has made sure that the second character exists, so pieceStart
        // is at most the text's size.
        pieceStart = position + 2;
        position = text.find(CaptureSign, pieceStart);
    }
    result.payload.AddLiteral(AsBytes(text.substr(pieceStart)));
    return result;
}

PayloadTemplate::ParseResult PayloadTemplate::Parse(std::string_view text, SendBytesForm form, Captures captures) {
    ParseResult result;
    PayloadTemplate& payload = result.payload;
    if (form == SendBytesForm::Text) {
        if (captures == Captures::WithCaptures) {
            return ParseTextWithCaptures(text);
        }
        payload.AddLiteral(AsBytes(text));
        return result;
    }
    const bool hex = form == SendBytesForm::HexBytes;
    const bool withCaptures = captures == Captures::WithCaptures;

    // Character indexes are counted forward as the text is read, once.
    std::size_t countedTo = 0;
    std::size_t countedCharacters = 0;
    // Positions must never go back from one call to the next: the difference is unsigned and would
    // wrap. For "é{" the brace is at byte 2 and has index 1.
    const auto indexOf = [&](std::size_t position) {
        countedCharacters += ByteForms::CharacterCount(text.substr(countedTo, position - countedTo));
        countedTo = position;
        return countedCharacters;
    };
    // The text between tokens in the template's form.
    std::size_t pieceStart = 0;
    std::size_t pieceIndex = 0;
    // Adds the piece up to end but leaves pieceStart alone; the loop moves it once the token is
    // read. With pieceIndex passed on, an error already counts from the start of the whole text.
    const auto takePiece = [&](std::size_t end) -> std::optional<ByteFormError> {
        const std::string_view piece = text.substr(pieceStart, end - pieceStart);
        const ByteFormResult bytes =
            hex ? ByteForms::ParseHexBytes(piece, pieceIndex) : ByteForms::ParseEscapedText(piece, pieceIndex);
        if (bytes.error) {
            return bytes.error;
        }
        payload.AddLiteral(bytes.bytes);
        return std::nullopt;
    };

    std::size_t position = 0;
    while (position < text.size()) {
        const char character = text[position];
        // After a backslash at the very end, position passes the text's size and the loop stops.
        // The last takePiece still includes that backslash and reports it.
        if (character == Backslash && !hex) {
            // The escaped character is the escape's, even a brace. A
            // character of several bytes is passed over byte by byte: none
            // of its later bytes is a brace or a backslash.
            position += 2;
            continue;
        }
        const bool capture = withCaptures && character == CaptureSign;
        if (character != TokenOpen && !capture) {
            ++position;
            continue;
        }
        // The brace stays inside the current piece, so pieceStart does not move. Hex never comes
        // in here, so each '{' there is read as a token below.
        if (!capture && !hex && !BeginsToken(text, position)) {
            // Sent as typed, as it was before there were tokens; the caller
            // may say so once.
            if (!result.literalBrace) {
                result.literalBrace = indexOf(position);
            }
            ++position;
            continue;
        }
        const std::size_t openIndex = indexOf(position);
        // The piece before the token goes first: its bytes must precede the token's part, and its
        // error, being further left, is the one to report.
        if (const auto error = takePiece(position)) {
            return {{}, error, {}};
        }
        if (capture) {
            auto part = ReadCapture(text, position);
            if (!part) {
                return Failure(openIndex, CaptureProblem(openIndex));
            }
            if (part->token) {
                payload.parts_.push_back(std::move(*part));
            } else {
                payload.AddLiteral(part->literal);
            }
            position += 2;
        } else if (position + 1 < text.size() && text[position + 1] == TokenOpen) {
            if (hex) {
                return Failure(openIndex, "'{{'" + Column(openIndex) + " is not a hex byte: '{' is 7B");
            }
            payload.AddLiteral(AsBytes(text.substr(position, 1)));
            position += 2;
        } else {
            const std::size_t close = text.find_first_of("{}", position + 1);
            // Only hex bytes can fail here; for escaped text BeginsToken has already found the
            // closing brace.
            if (close == std::string_view::npos || text[close] != TokenClose) {
                return Failure(openIndex, "'{'" + Column(openIndex) + " opens a token that no '}' closes");
            }
            Part part;
            // An unknown name such as {foo} gets this far only among hex bytes. Escaped text
            // arrives with a known head, so it fails on a wrong argument, as in {seq:u64}.
            if (auto problem = ReadToken(text.substr(position + 1, close - position - 1), openIndex, part)) {
                return Failure(openIndex, std::move(*problem));
            }
            payload.parts_.push_back(std::move(part));
            position = close + 1;
        }
        pieceStart = position;
        pieceIndex = indexOf(position);
    }
    // What follows the last token, or the whole text when there was none. Empty text gives a
    // template without parts.
    if (const auto error = takePiece(text.size())) {
        return {{}, error, {}};
    }
    return result;
}

// Joins bytes to a literal already at the end, so no two literals stand side by side and none is
// empty. Templates written differently then compare equal when their parts agree: "a{{" and
// "a\x7B" are both one run of two bytes.
void PayloadTemplate::AddLiteral(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
        return;
    }
    if (parts_.empty() || parts_.back().token) {
        parts_.emplace_back();
    }
    parts_.back().literal.insert(parts_.back().literal.end(), bytes.begin(), bytes.end());
}

std::vector<std::uint8_t> PayloadTemplate::Evaluate(const SendContext& context) const {
    std::vector<std::uint8_t> bytes;
    const std::uint64_t sequence = context.sequence;
    for (const Part& part : parts_) {
        if (!part.token) {
            bytes.insert(bytes.end(), part.literal.begin(), part.literal.end());
            continue;
        }
        switch (*part.token) {
        case TokenKind::Sequence: {
            const std::string digits = std::to_string(sequence);
            bytes.insert(bytes.end(), digits.begin(), digits.end());
            break;
        }
        case TokenKind::SequenceU8:
            // The casts keep the low bits, so the count wraps: 256 is sent as 0 here, and 65537 as
            // 1 in 16 bits.
            bytes.push_back(static_cast<std::uint8_t>(sequence));
            break;
        case TokenKind::SequenceU16BigEndian:
            AppendBigEndian(bytes, static_cast<std::uint16_t>(sequence));
            break;
        case TokenKind::SequenceU16LittleEndian:
            AppendLittleEndian(bytes, static_cast<std::uint16_t>(sequence));
            break;
        case TokenKind::SequenceU32BigEndian:
            AppendBigEndian(bytes, static_cast<std::uint32_t>(sequence));
            break;
        case TokenKind::SequenceU32LittleEndian:
            AppendLittleEndian(bytes, static_cast<std::uint32_t>(sequence));
            break;
        case TokenKind::Crc16Modbus:
            // The checksum is worked out in full before its first byte is appended, so it does not
            // cover itself. It does cover earlier tokens, even another checksum. 0x4B37 goes out
            // as 37 4B.
            AppendLittleEndian(bytes, Checksums::Crc16Modbus(bytes));
            break;
        case TokenKind::Crc32:
            AppendBigEndian(bytes, Checksums::Crc32(bytes));
            break;
        case TokenKind::Random: {
            const std::size_t start = bytes.size();
            // The resize comes before the span is taken, because it may move the vector's storage
            // and leave an older pointer dangling.
            bytes.resize(start + part.count);
            const std::span<std::uint8_t> random(bytes.data() + start, part.count);
            // Calling an empty std::function throws, so a context without a source is served by
            // the default one.
            if (context.random) {
                context.random(random);
            } else {
                DefaultRandomBytes(random);
            }
            break;
        }
        case TokenKind::Capture:
            // With two captures, $0 and $1 have bytes and $2 adds nothing, without an error.
            if (part.count < context.captures.size()) {
                const auto& group = context.captures[part.count];
                bytes.insert(bytes.end(), group.begin(), group.end());
            }
            break;
        }
    }
    return bytes;
}

// "$$" and "{{" were stored as literals and do not count; a group does.
bool PayloadTemplate::HasTokens() const {
    return std::any_of(parts_.begin(), parts_.end(), [](const Part& part) { return part.token.has_value(); });
}

// A template with only $0 gives 0, just like one without groups.
std::size_t PayloadTemplate::HighestCapture() const {
    std::size_t highest = 0;
    for (const Part& part : parts_) {
        // The kind must be checked first, since count is a number of bytes in a Random part.
        if (part.token == TokenKind::Capture) {
            highest = std::max(highest, part.count);
        }
    }
    return highest;
}

// A checksum over the count needs no case of its own: in "{seq:u8}{crc32}" the first token already
// answers true. A kind missing from the switch would count as not using the sequence, so a new one
// must be placed here by hand.
bool PayloadTemplate::UsesSequence() const {
    return std::any_of(parts_.begin(), parts_.end(), [](const Part& part) {
        if (!part.token) {
            return false;
        }
        switch (*part.token) {
        case TokenKind::Sequence:
        case TokenKind::SequenceU8:
        case TokenKind::SequenceU16BigEndian:
        case TokenKind::SequenceU16LittleEndian:
        case TokenKind::SequenceU32BigEndian:
        case TokenKind::SequenceU32LittleEndian:
            return true;
        case TokenKind::Crc16Modbus:
        case TokenKind::Crc32:
        case TokenKind::Random:
        case TokenKind::Capture:
            break;
        }
        return false;
    });
}
