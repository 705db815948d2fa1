#pragma once

#include "core/payload/ByteForms.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Fills the span with random bytes. Given by the caller, so that a test
// knows what {rand:N} gives.
using RandomBytes = std::function<void(std::span<std::uint8_t> bytes)>;

// What a token needs to know at a send.
struct SendContext {
    // The send's count from 1: what {seq} shows.
    std::uint64_t sequence = 1;
    // What {rand:N} is filled from; may be empty when the template has no
    // {rand:N}.
    RandomBytes random;
    // What $0 to $9 stand for: the groups of the match a reply answers. A
    // group beyond these is empty.
    std::vector<std::vector<std::uint8_t>> captures = {};
};

// A datagram as it is written in the "Text with Escapes" or "Hex Bytes"
// form, read once, with tokens that take their value at each send:
//   {seq}                    the send count as decimal text
//   {seq:u8} {seq:u16be} {seq:u16le} {seq:u32be} {seq:u32le}
//                            the send count as bytes (its low bits)
//   {crc16-modbus}           CRC-16/MODBUS of the bytes before it, low byte first
//   {crc32}                  CRC-32 of the bytes before it, high byte first
//   {rand:N}                 N random bytes, N from 1 to 1024
//   {{                       a literal '{' (text with escapes only)
// In hex bytes a token stands between bytes as a byte would; in text with
// escapes anywhere. The "Text" form holds no tokens: it is its bytes.
// In text with escapes a '{' that begins no token (one not followed by a
// token's name, with or without an argument, and a '}') is sent as typed,
// so that JSON goes out as written; a token's name with a wrong argument is
// refused. Among hex bytes every '{' must begin a token.
// A reply to a regular expression's match is read WithCaptures, in any form:
//   $0 to $9                 the bytes of the match's group, $0 the whole
//   $$                       a literal '$'
// and stands anywhere, in hex bytes between bytes.
class PayloadTemplate {
public:
    enum class TokenKind {
        Sequence,
        SequenceU8,
        SequenceU16BigEndian,
        SequenceU16LittleEndian,
        SequenceU32BigEndian,
        SequenceU32LittleEndian,
        Crc16Modbus,
        Crc32,
        Random,
        Capture,
    };
    static constexpr std::size_t MostRandomBytes = 1024;
    // $0 to $9
    static constexpr std::size_t CaptureGroups = 10;
    enum class Captures { None, WithCaptures };

    // A run of bytes as written, or a token.
    struct Part {
        std::vector<std::uint8_t> literal;
        std::optional<TokenKind> token;
        // For Random: how many bytes; for Capture: the group.
        std::size_t count = 0;

        bool operator==(const Part&) const = default;
    };

    // The template, or why the text makes none (the error rule of the byte
    // forms: a character index and a message naming its column, e.g.
    // "unknown token {foo} at column 7").
    struct ParseResult;
    static ParseResult Parse(std::string_view text, SendBytesForm form, Captures captures = Captures::None);

    // The datagram's bytes at one send.
    std::vector<std::uint8_t> Evaluate(const SendContext& context) const;

    const std::vector<Part>& parts() const { return parts_; }
    // Whether two sends can differ: any token at all.
    bool HasTokens() const;
    // Whether the bytes depend on the send count.
    bool UsesSequence() const;
    // The highest group a $n stands for, 0 when there is none: the groups a
    // match must give for this reply.
    std::size_t HighestCapture() const;

    bool operator==(const PayloadTemplate&) const = default;

private:
    void AddLiteral(std::span<const std::uint8_t> bytes);
    static ParseResult ParseTextWithCaptures(std::string_view text);

    std::vector<Part> parts_;
};

struct PayloadTemplate::ParseResult {
    PayloadTemplate payload;
    std::optional<ByteFormError> error;
    // The character index of the first '{' that began no token and is sent
    // as typed.
    std::optional<std::size_t> literalBrace;
};
