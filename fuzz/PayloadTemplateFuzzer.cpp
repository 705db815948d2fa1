// Reads arbitrary send buffer text as a template in the escapes or hex form
// and compares it with a reading of this fuzzer's own: the text is cut at
// its tokens here, the pieces between them read by the byte forms, the
// tokens worked out with the bitwise CRCs of the tests. Both must agree on
// whether the text is valid, where its first fault is, on the bytes of each
// send, and on the first brace sent as typed. An error's message must be
// valid UTF-8 and name its column.
//
// Input:
//   1 byte    the form (modulo 3: text, text with escapes, hex bytes)
//   8 bytes   the send count, big-endian
//   the rest  the text
#include "FuzzCheck.h"
#include "FuzzInput.h"

#include "core/base/Bytes.h"
#include "core/payload/CrcReference.h"
#include "core/payload/PayloadTemplate.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr int FormCount = 3;

// The reading of this fuzzer: bytes for each send, or the index of the
// first fault.
struct Reading {
    std::vector<std::string> pieces;  // between tokens, in the form
    std::vector<std::size_t> pieceIndexes;
    std::vector<std::string> tokens;  // "" after a piece that no token follows
    std::vector<std::size_t> tokenIndexes;
    std::optional<std::size_t> fault;
    // The first '{' of text with escapes that begins no token.
    std::optional<std::size_t> literalBrace;
};

// Whether a name between braces is meant as a token: its part before a ':'
// is a token's name.
bool NamesToken(std::string_view name) {
    const std::string_view head = name.substr(0, name.find(':'));
    return head == "seq" || head == "crc16-modbus" || head == "crc32" || head == "rand";
}

// The size of the well-formed UTF-8 character at position, or 1 for a byte
// that starts none (the table of well-formed byte sequences of Unicode).
std::size_t CharacterSize(std::string_view text, std::size_t position) {
    const auto lead = static_cast<unsigned char>(text[position]);
    std::size_t size = 0;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        size = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        size = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        size = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 1;
    }
    if (text.size() - position < size) {
        return 1;
    }
    for (std::size_t offset = 1; offset < size; ++offset) {
        const auto byte = static_cast<unsigned char>(text[position + offset]);
        if (byte < (offset == 1 ? low : 0x80) || byte > (offset == 1 ? high : 0xBF)) {
            return 1;
        }
    }
    return size;
}

// Where each character of the text starts and how long it is: its index
// here is the one errors give it.
std::vector<std::pair<std::size_t, std::size_t>> Characters(std::string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> characters;
    for (std::size_t position = 0; position < text.size(); position += characters.back().second) {
        characters.emplace_back(position, CharacterSize(text, position));
    }
    return characters;
}

Reading Read(std::string_view text, bool hex) {
    Reading reading;
    const auto characters = Characters(text);
    std::string piece;
    std::size_t pieceIndex = 0;
    std::size_t index = 0;
    const auto endPiece = [&](std::string token, std::size_t tokenIndex) {
        reading.pieces.push_back(piece);
        reading.pieceIndexes.push_back(pieceIndex);
        reading.tokens.push_back(std::move(token));
        reading.tokenIndexes.push_back(tokenIndex);
        piece.clear();
    };
    while (index < characters.size()) {
        const auto [start, size] = characters[index];
        const std::string_view character = text.substr(start, size);
        if (!hex && character == "\\") {
            piece += character;
            if (index + 1 < characters.size()) {
                piece += text.substr(characters[index + 1].first, characters[index + 1].second);
            }
            index += 2;
            continue;
        }
        if (character != "{") {
            piece += character;
            ++index;
            continue;
        }
        if (index + 1 < characters.size() && text[characters[index + 1].first] == '{') {
            if (hex) {
                endPiece("{{", index);
                reading.fault = index;
                return reading;
            }
            endPiece("{", index);
            index += 2;
            pieceIndex = index;
            continue;
        }
        std::size_t close = index + 1;
        while (close < characters.size() && text[characters[close].first] != '}' &&
               text[characters[close].first] != '{') {
            ++close;
        }
        const bool closed = close < characters.size() && text[characters[close].first] == '}';
        const std::size_t nameStart = characters[index].first + 1;
        const std::string_view name =
            closed ? text.substr(nameStart, characters[close].first - nameStart) : std::string_view();
        if (!hex && (!closed || !NamesToken(name))) {
            // Text that holds a brace: the brace is a character of the piece.
            if (!reading.literalBrace) {
                reading.literalBrace = index;
            }
            piece += character;
            ++index;
            continue;
        }
        if (!closed) {
            endPiece("{", index);
            reading.fault = index;
            return reading;
        }
        endPiece(std::string(name), index);
        index = close + 1;
        pieceIndex = index;
    }
    endPiece("", characters.size());
    return reading;
}

void Append(Bytes& bytes, std::uint64_t value, int size, bool bigEndian) {
    for (int byte = 0; byte < size; ++byte) {
        const int shift = bigEndian ? 8 * (size - 1 - byte) : 8 * byte;
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// The token's bytes after those before it; false for a name that is no
// token.
bool AppendToken(Bytes& bytes, const std::string& name, std::uint64_t sequence, std::uint8_t& random) {
    if (name == "seq") {
        const std::string digits = std::to_string(sequence);
        bytes.insert(bytes.end(), digits.begin(), digits.end());
    } else if (name == "seq:u8") {
        Append(bytes, sequence, 1, true);
    } else if (name == "seq:u16be" || name == "seq:u16le") {
        Append(bytes, sequence, 2, name.ends_with("be"));
    } else if (name == "seq:u32be" || name == "seq:u32le") {
        Append(bytes, sequence, 4, name.ends_with("be"));
    } else if (name == "crc16-modbus") {
        Append(bytes, Crc16ModbusModel.Compute(bytes), 2, false);
    } else if (name == "crc32") {
        Append(bytes, Crc32Model.Compute(bytes), 4, true);
    } else if (name.starts_with("rand:") && name.size() > 5 && name.size() <= 9 &&
               name.find_first_not_of("0123456789", 5) == std::string::npos) {
        const unsigned long count = std::stoul(name.substr(5));
        if (count < 1 || count > PayloadTemplate::MostRandomBytes) {
            return false;
        }
        for (unsigned long byte = 0; byte < count; ++byte) {
            bytes.push_back(random++);
        }
    } else {
        return false;
    }
    return true;
}

bool IsValidUtf8(std::string_view text) {
    for (std::size_t position = 0; position < text.size(); position += CharacterSize(text, position)) {
        if (static_cast<unsigned char>(text[position]) >= 0x80 && CharacterSize(text, position) == 1) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    const auto form = static_cast<SendBytesForm>(input.Byte() % FormCount);
    const std::uint64_t sequence = (std::uint64_t{input.DoubleWord()} << 32) | input.DoubleWord();
    const auto rest = input.Bytes(size);
    const std::string_view text = AsText(rest);

    std::uint8_t next = 0;
    const RandomBytes counting = [&next](std::span<std::uint8_t> bytes) {
        for (std::uint8_t& byte : bytes) {
            byte = next++;
        }
    };
    const PayloadTemplate::ParseResult read = PayloadTemplate::Parse(text, form);
    if (form == SendBytesForm::Text) {
        FUZZ_CHECK(!read.error);
        const Bytes bytes = read.payload.Evaluate({sequence, counting});
        FUZZ_CHECK(std::equal(bytes.begin(), bytes.end(), rest.begin(), rest.end()));
        return 0;
    }
    const bool hex = form == SendBytesForm::HexBytes;

    // This fuzzer's own reading, up to the first fault.
    const Reading reading = Read(text, hex);
    Bytes expected;
    std::uint8_t random = 0;
    std::optional<std::size_t> fault;
    for (std::size_t part = 0; part < reading.pieces.size() && !fault; ++part) {
        const ByteFormResult piece = ByteForms::Parse(reading.pieces[part], form);
        if (piece.error) {
            fault = reading.pieceIndexes[part] + piece.error->characterIndex;
            break;
        }
        expected.insert(expected.end(), piece.bytes.begin(), piece.bytes.end());
        const std::string& token = reading.tokens[part];
        if (part + 1 == reading.pieces.size() && reading.fault) {
            fault = reading.fault;
        } else if (token == "{") {
            expected.push_back('{');
        } else if (!token.empty() && !AppendToken(expected, token, sequence, random)) {
            fault = reading.tokenIndexes[part];
        } else if (token.empty() && part + 1 < reading.pieces.size()) {
            // "{}": no token has an empty name.
            fault = reading.tokenIndexes[part];
        }
    }

    if (fault) {
        FUZZ_CHECK(read.error);
        FUZZ_CHECK(read.error->characterIndex == *fault);
        FUZZ_CHECK(read.error->characterIndex < Characters(text).size());
        FUZZ_CHECK(IsValidUtf8(read.error->message));
        FUZZ_CHECK(read.error->message.find(" at column " + std::to_string(*fault + 1)) != std::string::npos);
        FUZZ_CHECK(read.payload.parts().empty());
        return 0;
    }
    FUZZ_CHECK(!read.error);
    FUZZ_CHECK(read.literalBrace == reading.literalBrace);
    const Bytes bytes = read.payload.Evaluate({sequence, counting});
    FUZZ_CHECK(bytes == expected);
    // The same send again gives the same bytes but for the random ones.
    next = 0;
    FUZZ_CHECK(read.payload.Evaluate({sequence, counting}) == expected);
    // Without a token the text reads as the byte form alone reads it.
    if (!read.payload.HasTokens() && text.find('{') == std::string_view::npos) {
        const ByteFormResult plain = ByteForms::Parse(text, form);
        FUZZ_CHECK(!plain.error && plain.bytes == bytes);
    }
    return 0;
}
