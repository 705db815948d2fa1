/*
 * Checks templates of bytes to send, whose tokens for a sequence number, random bytes, checksums
 * and captured groups get their values only when a send is made. Parse reads the text once in a
 * given form and reports an error or a payload. Evaluate then turns that payload and a send's
 * context into bytes, and can be called again for the next send. Expected checksums come from the
 * separate reference in CrcReference.h, and random bytes from CountingRandom, so that exact
 * results can be compared.
 */
#include "core/payload/PayloadTemplate.h"

#include "CrcReference.h"
#include "core/base/Bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr auto Escapes = SendBytesForm::TextWithEscapes;
constexpr auto Hex = SendBytesForm::HexBytes;

Bytes ToBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// Joins the parts in the order given. Rows use it to put computed checksum bytes between literal
// ones.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// The reference's CRC of bytes as the tokens lay it out.
Bytes Crc16Of(const Bytes& bytes) {
    const std::uint32_t crc = Crc16ModbusModel.Compute(bytes);
    // Low byte first: the check value 0x4B37 becomes 37 4B.
    return {static_cast<std::uint8_t>(crc), static_cast<std::uint8_t>(crc >> 8)};
}

Bytes Crc32Of(const Bytes& bytes) {
    const std::uint32_t crc = Crc32Model.Compute(bytes);
    // High byte first, unlike the 16-bit checksum: 0xCBF43926 becomes CB F4 39 26.
    return {static_cast<std::uint8_t>(crc >> 24), static_cast<std::uint8_t>(crc >> 16),
            static_cast<std::uint8_t>(crc >> 8), static_cast<std::uint8_t>(crc)};
}

// Random bytes a test can foretell: 0xA0, 0xA1, ... from the first call on.
struct CountingRandom {
    // The value goes on from one fill to the next and wraps from 0xFF to 0x00.
    std::uint8_t next = 0xA0;
    int calls = 0;

    // The function returned points back to this object, which must outlive it. Sources taken from
    // one object share its counters, and calls goes up by one per fill, however many bytes are
    // asked for.
    RandomBytes Source() {
        return [this](std::span<std::uint8_t> bytes) {
            ++calls;
            for (std::uint8_t& byte : bytes) {
                byte = next++;
            }
        };
    }
};

struct ValidCase {
    SendBytesForm form;
    std::string_view text;
    std::uint64_t sequence;
    Bytes expected;
};

TEST(PayloadTemplate, TokensTakeTheirValueAtTheSend) {
    const Bytes request{0x01, 0x06, 0x00, 0x01, 0x00, 0x03};
    const Bytes sequenceFive{0x05};
    const Bytes twoLetters = ToBytes("ab");
    // Fixed widths keep the low bytes of the sequence number: 0x1234567890 gives 90 as u8, 78 90
    // as u16be and 34 56 78 90 as u32be, and 256 as u8 wraps to 00. Plain {seq} writes decimal
    // digits even among hex bytes, so 12 is sent as the characters 1 and 2. A {crc32} with nothing
    // before it gives four zero bytes. In {{seq} the first two braces make one, which leaves seq}
    // as plain text.
    const ValidCase cases[] = {
        {Escapes, "go {seq}\\r\\n", 37, ToBytes("go 37\r\n")},
        {Escapes, "{seq}", 1, ToBytes("1")},
        {Escapes, "{seq}", 18446744073709551615u, ToBytes("18446744073709551615")},
        {Hex, "{seq}", 12, ToBytes("12")},
        {Hex, "01 {seq:u8} {seq:u16be} {seq:u16le}", 0x1234567890, {0x01, 0x90, 0x78, 0x90, 0x90, 0x78}},
        {Hex, "{seq:u32be}{seq:u32le}", 0x1234567890, {0x34, 0x56, 0x78, 0x90, 0x90, 0x78, 0x56, 0x34}},
        {Hex, "{seq:u8}", 256, {0x00}},
        {Hex, "0x01{seq:u8},02", 5, {0x01, 0x05, 0x02}},
        // The check values, low byte first and high byte first.
        {Escapes, "123456789{crc16-modbus}", 1, Concat({ToBytes("123456789"), {0x37, 0x4B}})},
        {Escapes, "123456789{crc32}", 1, Concat({ToBytes("123456789"), {0xCB, 0xF4, 0x39, 0x26}})},
        {Hex, "01 06 00 01 00 03 {crc16-modbus}", 1, Concat({request, Crc16Of(request)})},
        {Hex, "01{crc16-modbus}02", 1, Concat({{0x01}, Crc16Of({0x01}), {0x02}})},
        {Hex, "{crc32}", 1, Crc32Of({})},
        // A checksum covers what tokens before it made, checksums included.
        {Hex, "{seq:u8}{crc32}", 5, Concat({sequenceFive, Crc32Of(sequenceFive)})},
        {Escapes, "ab{crc16-modbus}{crc32}", 1,
         Concat({twoLetters, Crc16Of(twoLetters), Crc32Of(Concat({twoLetters, Crc16Of(twoLetters)}))})},
        {Hex, "{rand:3}", 1, {0xA0, 0xA1, 0xA2}},
        {Escapes, "x{rand:0002}y", 1, {'x', 0xA0, 0xA1, 'y'}},
        // A doubled brace is a brace; a closing brace alone is itself; an
        // escaped character is the escape's.
        {Escapes, "{{seq}", 3, ToBytes("{seq}")},
        {Escapes, "a}b{{", 3, ToBytes("a}b{")},
        {Escapes, "\\\\{seq}", 3, ToBytes("\\3")},
        {Escapes, "\\x7B{seq}\\x7D", 3, ToBytes("{3}")},
        {Escapes, "\xC3\xA9{seq}", 4, {0xC3, 0xA9, '4'}},
        {Escapes, "", 1, {}},
        {Hex, " 01 : 02 ", 1, {0x01, 0x02}},
        // Text is always the text, braces and all.
        {SendBytesForm::Text, "{seq}{", 9, ToBytes("{seq}{")},
    };
    for (const ValidCase& valid : cases) {
        const PayloadTemplate::ParseResult read = PayloadTemplate::Parse(valid.text, valid.form);
        ASSERT_FALSE(read.error) << '"' << valid.text << "\": " << read.error->message;
        // A new source for each row makes its random bytes start at 0xA0 again.
        CountingRandom random;
        EXPECT_EQ(read.payload.Evaluate({valid.sequence, random.Source()}), valid.expected) << '"' << valid.text << '"';
    }
}

TEST(PayloadTemplate, EachSendEvaluatesItsTokensAfresh) {
    // The spaces only separate here, as between hex bytes, and the checksum doesn't cover them.
    const auto read = PayloadTemplate::Parse("{seq:u8} {rand:2} {crc16-modbus}", Hex);
    ASSERT_FALSE(read.error);
    CountingRandom random;
    const Bytes first = read.payload.Evaluate({1, random.Source()});
    // The same source goes on where the first send stopped, so this send gets A2 A3 after A0 A1.
    // Equal random bytes in both would mean that the first send's values had been kept.
    const Bytes second = read.payload.Evaluate({2, random.Source()});
    EXPECT_EQ(first, Concat({{0x01, 0xA0, 0xA1}, Crc16Of({0x01, 0xA0, 0xA1})}));
    EXPECT_EQ(second, Concat({{0x02, 0xA2, 0xA3}, Crc16Of({0x02, 0xA2, 0xA3})}));
    // One fill for each send: the two bytes of {rand:2} are asked for together.
    EXPECT_EQ(random.calls, 2);

    // Without a source of the caller's, random bytes still come.
    const auto many = PayloadTemplate::Parse("{rand:1024}", Hex);
    ASSERT_FALSE(many.error);
    // The empty braces pass no random source. 1024 is also the largest count that Parse takes, so
    // this covers the upper end. Only the size can be checked, as the bytes aren't known
    // beforehand.
    EXPECT_EQ(many.payload.Evaluate({1, {}}).size(), 1024u);
}

TEST(PayloadTemplate, SaysWhetherSendsCanDiffer) {
    // hasTokens is true for a checksum too, even in 01 {crc32}, where the bytes it covers are the
    // same at each send. usesSequence is true only where the sequence number itself is asked for.
    // A doubled brace is no token, and in the Text form neither is {seq}.
    const struct {
        SendBytesForm form;
        std::string_view text;
        bool hasTokens;
        bool usesSequence;
    } cases[] = {
        {Escapes, "plain {{", false, false},
        {Hex, "01 02", false, false},
        {Hex, "01 {crc32}", true, false},
        {Escapes, "{rand:1}", true, false},
        {Escapes, "n={seq}", true, true},
        {Hex, "{seq:u16le}", true, true},
        {SendBytesForm::Text, "{seq}", false, false},
    };
    for (const auto& c : cases) {
        const auto read = PayloadTemplate::Parse(c.text, c.form);
        ASSERT_FALSE(read.error) << c.text;
        EXPECT_EQ(read.payload.HasTokens(), c.hasTokens) << c.text;
        EXPECT_EQ(read.payload.UsesSequence(), c.usesSequence) << c.text;
    }
}

// As in the byte form tests, characterIndex counts from 0 and the message's column from 1.
struct InvalidCase {
    SendBytesForm form;
    std::string_view text;
    std::size_t characterIndex;
    std::string_view message;
};

TEST(PayloadTemplate, ErrorsNameTheFaultAndItsColumnInCharacters) {
    // The form decides what an unknown name means. In {foo}\q with escapes the braces are plain
    // text, so the fault is the escape at index 5; in {foo} 0G with hex bytes the token itself is
    // the first fault, at index 0. A token also ends a pending hex digit, so 0{seq} is half a
    // byte. Counts may have leading zeros, as {rand:0002} above shows, but {rand:01024} with its
    // five digits is refused. The last row quotes 32 of the token's 36 characters and then an
    // ellipsis.
    const InvalidCase cases[] = {
        {Hex, "ab cd ef{foo}", 8, "unknown token {foo} at column 9"},
        {Hex, "{}", 0, "unknown token {} at column 1"},
        {Hex, "{SEQ}", 0, "unknown token {SEQ} at column 1"},
        {Hex, "{ seq}", 0, "unknown token { seq} at column 1"},
        // A token's name with a wrong argument is refused in every form.
        {Escapes, "{crc32:be}", 0, "unknown token {crc32:be} at column 1"},
        {Escapes, "a{seq:u64}", 1,
         "unknown token {seq:u64} at column 2: {seq:...} is u8, u16be, u16le, u32be or u32le"},
        {Escapes, "{rand:0}", 0, "token {rand:0} at column 1: {rand:N} takes a count N from 1 to 1024"},
        {Hex, "01 {rand:1025}", 3, "token {rand:1025} at column 4: {rand:N} takes a count N from 1 to 1024"},
        {Hex, "{rand:01024}", 0, "token {rand:01024} at column 1: {rand:N} takes a count N from 1 to 1024"},
        {Escapes, "{rand}", 0, "token {rand} at column 1: {rand:N} takes a count N from 1 to 1024"},
        {Escapes, "{rand:-1}", 0, "token {rand:-1} at column 1: {rand:N} takes a count N from 1 to 1024"},
        {Hex, "01 {seq", 3, "'{' at column 4 opens a token that no '}' closes"},
        {Hex, "01 {se{q}", 3, "'{' at column 4 opens a token that no '}' closes"},
        {Hex, "01 {{", 3, "'{{' at column 4 is not a hex byte: '{' is 7B"},
        // The byte forms' own errors, counted from the start of the whole
        // text, the first fault first.
        {Hex, "0{seq}", 0, "'0' at column 1 is half a byte: hex bytes take two digits"},
        {Hex, "{seq} 0G", 7, "'G' at column 8 is not a hex digit"},
        {Hex, "01 }", 3, "'}' at column 4 is not a hex digit"},
        {Escapes, "\xC3\xA9\xE2\x82\xAC{seq}\\q", 7, "'\\q' at column 8 is not an escape"},
        {Escapes, "{{\\q", 2, "'\\q' at column 3 is not an escape"},
        {Escapes, "\\{seq}", 0, "'\\{' at column 1 is not an escape"},
        {Escapes, "\\x4{seq}", 0, "'\\x4' at column 1 needs two hex digits"},
        {Escapes, "\\q{foo}", 0, "'\\q' at column 1 is not an escape"},
        {Escapes, "{foo}\\q", 5, "'\\q' at column 6 is not an escape"},
        {Hex, "{foo} 0G", 0, "unknown token {foo} at column 1"},
        {Escapes, "x{seq}\\", 6, "'\\' at column 7 has nothing to escape"},
        // What is quoted of a token is valid UTF-8 and short.
        {Hex, "{\xFF}", 0, "unknown token {\xEF\xBF\xBD} at column 1"},
        {Hex, "{abcdefghijklmnopqrstuvwxyz0123456789}", 0,
         "unknown token {abcdefghijklmnopqrstuvwxyz012345\xE2\x80\xA6} at column 1"},
    };
    for (const InvalidCase& invalid : cases) {
        const PayloadTemplate::ParseResult read = PayloadTemplate::Parse(invalid.text, invalid.form);
        // ASSERT stands in the test itself here, so a text that parses by mistake ends the whole
        // test and the later rows don't run.
        ASSERT_TRUE(read.error) << '"' << invalid.text << "\" parsed";
        EXPECT_EQ(read.error->characterIndex, invalid.characterIndex) << '"' << invalid.text << '"';
        EXPECT_EQ(read.error->message, invalid.message) << '"' << invalid.text << '"';
        // A failed parse leaves no parts, so nothing read before the fault can be sent.
        EXPECT_TRUE(read.payload.parts().empty());
    }
}

TEST(PayloadTemplate, ABraceThatBeginsNoTokenIsSentAsTypedAndTheFirstIsNamed) {
    // literalBrace is the index, in characters, of the first single opening brace that was kept as
    // text. In the row that starts with an accented letter the brace is the third byte but has
    // index 1. A closing brace doesn't count, so }{ gives 1, and in ab{se{q} the earlier brace is
    // named. It is empty when no brace was kept that way.
    const struct {
        std::string_view text;
        Bytes expected;
        std::optional<std::size_t> literalBrace;
    } cases[] = {
        // JSON, as devices take it.
        {"{\"led\":1}\\n", ToBytes("{\"led\":1}\n"), 0},
        {"{\"a\":{\"b\":[1,2]}}", ToBytes("{\"a\":{\"b\":[1,2]}}"), 0},
        // Among them a token still works, and a brace after it is counted in
        // characters.
        {"\xC3\xA9{\"n\":{seq}}", Concat({ToBytes("\xC3\xA9{\"n\":7}")}), 1},
        {"{}", ToBytes("{}"), 0},
        {"{SEQ} { seq}", ToBytes("{SEQ} { seq}"), 0},
        {"{foo}", ToBytes("{foo}"), 0},
        {"ab{seq", ToBytes("ab{seq"), 2},
        {"ab{se{q}", ToBytes("ab{se{q}"), 2},
        {"}{", ToBytes("}{"), 1},
        // "{{" is one brace and nothing to say; neither is a token.
        {"{{seq}", ToBytes("{seq}"), std::nullopt},
        {"go {seq}", ToBytes("go 7"), std::nullopt},
        // An escaped brace is the escape's.
        {"\\x7B", ToBytes("{"), std::nullopt},
    };
    for (const auto& c : cases) {
        const PayloadTemplate::ParseResult read = PayloadTemplate::Parse(c.text, Escapes);
        ASSERT_FALSE(read.error) << c.text << ": " << read.error->message;
        // No row has a {rand} token, so the context needs no random source; the 7 is what {seq}
        // becomes.
        EXPECT_EQ(read.payload.Evaluate({7, {}}), c.expected) << c.text;
        EXPECT_EQ(read.literalBrace, c.literalBrace) << c.text;
    }
    // The other forms: text is its bytes; hex bytes refuse a stray brace.
    EXPECT_FALSE(PayloadTemplate::Parse("{\"led\":1}", SendBytesForm::Text).literalBrace);
    EXPECT_TRUE(PayloadTemplate::Parse("01 {\"led\":1}", Hex).error);
}

TEST(PayloadTemplate, CapturesStandForTheMatchsGroupsInEveryForm) {
    const Bytes version = ToBytes("42");
    // These bytes would show a capture being parsed again or cut short: a zero, a byte that isn't
    // UTF-8, a dollar sign and a backslash.
    const Bytes binary{0x00, 0xFF, '$', '\\'};
    // Dollar signs pair up from the left, so $$1 is a dollar sign and then the digit 1, not group
    // 1. Each form still treats the text around a capture in its own way: \r stays two characters
    // in Text and becomes 0D with escapes. Among hex bytes $1 gives the captured bytes themselves,
    // here 34 32 for 42, and $$ gives the byte 24.
    const struct {
        SendBytesForm form;
        std::string_view text;
        Bytes expected;
    } cases[] = {
        {SendBytesForm::Text, "v1.$1\\r", Concat({ToBytes("v1."), version, ToBytes("\\r")})},
        {SendBytesForm::Text, "$$1 costs $$", ToBytes("$1 costs $")},
        {Escapes, "v1.$1\\r\\n", Concat({ToBytes("v1."), version, ToBytes("\r\n")})},
        // A capture's bytes are its own: a backslash or '$' in it is no
        // escape and no capture.
        {Escapes, "[$2]", Concat({ToBytes("["), binary, ToBytes("]")})},
        {Escapes, "\\\\$0", Concat({ToBytes("\\"), ToBytes("ver?42")})},
        // A group beyond those the match has, or one that took no part, is
        // empty.
        {Escapes, "<$9>", ToBytes("<>")},
        {Hex, "06 $1 $$", Concat({{0x06}, version, {'$'}})},
        // The checksum covers the captured bytes before it.
        {Hex, "01 $2 {crc16-modbus}", Concat({{0x01}, binary, Crc16Of(Concat({{0x01}, binary}))})},
    };
    SendContext context;
    // The index is the group's number: 0 is the whole match, 1 and 2 are its groups. $9 has no
    // entry here and so adds nothing.
    context.captures = {ToBytes("ver?42"), version, binary};
    for (const auto& c : cases) {
        // Captures are recognized only when Parse is asked for them. The choice is made here, not
        // in Evaluate.
        const auto read = PayloadTemplate::Parse(c.text, c.form, PayloadTemplate::Captures::WithCaptures);
        ASSERT_FALSE(read.error) << c.text << ": " << read.error->message;
        EXPECT_EQ(read.payload.Evaluate(context), c.expected) << c.text;
    }
    // Without captures a '$' is the text's own.
    EXPECT_EQ(PayloadTemplate::Parse("$1", Escapes).payload.Evaluate(context), ToBytes("$1"));
    EXPECT_EQ(PayloadTemplate::Parse("$1", SendBytesForm::Text).payload.Evaluate(context), ToBytes("$1"));
}

TEST(PayloadTemplate, ALoneDollarSignSaysWhatItCanBe) {
    // The index counts characters in these errors too: the accented letter takes two bytes, yet
    // the $ after it has index 1. In 0$1 the capture is well formed, but it ends the pending digit
    // just as a token does, so the 0 is at fault.
    const InvalidCase cases[] = {
        {SendBytesForm::Text, "cost: 5$", 7, "'$' at column 8: $0 to $9 stand for the match's groups, $$ for a '$'"},
        {SendBytesForm::Text, "\xC3\xA9$x", 1, "'$' at column 2: $0 to $9 stand for the match's groups, $$ for a '$'"},
        {Escapes, "ab$", 2, "'$' at column 3: $0 to $9 stand for the match's groups, $$ for a '$'"},
        {Hex, "01 $a", 3, "'$' at column 4: $0 to $9 stand for the match's groups, $$ for a '$'"},
        {Hex, "0$1", 0, "'0' at column 1 is half a byte: hex bytes take two digits"},
    };
    for (const InvalidCase& invalid : cases) {
        const auto read = PayloadTemplate::Parse(invalid.text, invalid.form, PayloadTemplate::Captures::WithCaptures);
        ASSERT_TRUE(read.error) << '"' << invalid.text << "\" parsed";
        EXPECT_EQ(read.error->characterIndex, invalid.characterIndex) << invalid.text;
        EXPECT_EQ(read.error->message, invalid.message) << invalid.text;
    }
}

}  // namespace
