// Parses arbitrary send buffer text in one of the three forms and checks what
// must hold for any text: an error points inside the text and says where in
// valid UTF-8; bytes that parsed come back the same through the inverse
// formats; and any bytes at all, formatted as hex or as escaped text, parse
// back to themselves.
//
// Input:
//   1 byte    the form (modulo 3: text, text with escapes, hex bytes)
//   the rest  the send buffer's text, and also the bytes formatted and parsed
#include "FuzzCheck.h"

#include "core/payload/ByteForms.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using namespace ByteForms;

namespace {

constexpr int FormCount = 3;

// Every character a well-formed UTF-8 sequence: what the window needs of a
// message to show it.
bool IsValidUtf8(std::string_view text) {
    std::size_t position = 0;
    while (position < text.size()) {
        const auto lead = static_cast<unsigned char>(text[position]);
        std::size_t size = 1;
        unsigned low = 0x80;
        unsigned high = 0xBF;
        if (lead < 0x80) {
            ++position;
            continue;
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
            return false;
        }
        if (text.size() - position < size) {
            return false;
        }
        for (std::size_t offset = 1; offset < size; ++offset) {
            const auto byte = static_cast<unsigned char>(text[position + offset]);
            if (byte < (offset == 1 ? low : 0x80) || byte > (offset == 1 ? high : 0xBF)) {
                return false;
            }
        }
        position += size;
    }
    return true;
}

void CheckError(std::string_view text, const ByteFormError& error) {
    FUZZ_CHECK(error.characterIndex < CharacterCount(text));
    const std::string column = "' at column " + std::to_string(error.characterIndex + 1) + ' ';
    FUZZ_CHECK(error.message.size() > 1 && error.message.front() == '\'');
    // The quoted part is a character or a short escape, too short to hold
    // the column text itself: the first column text found is the message's.
    const std::size_t at = error.message.find(column);
    FUZZ_CHECK(at != std::string::npos && at > 1);
    FUZZ_CHECK(IsValidUtf8(error.message));
}

void CheckRoundTrips(std::span<const std::uint8_t> bytes) {
    const ByteFormResult hex = ParseHexBytes(FormatHexBytes(bytes));
    FUZZ_CHECK(!hex.error);
    FUZZ_CHECK(std::equal(hex.bytes.begin(), hex.bytes.end(), bytes.begin(), bytes.end()));
    const ByteFormResult escaped = ParseEscapedText(FormatEscapedText(bytes));
    FUZZ_CHECK(!escaped.error);
    FUZZ_CHECK(std::equal(escaped.bytes.begin(), escaped.bytes.end(), bytes.begin(), bytes.end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const auto form = static_cast<SendBytesForm>(data[0] % FormCount);
    const std::span<const std::uint8_t> rest(data + 1, size - 1);
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());

    const ByteFormResult result = Parse(text, form);
    if (result.error) {
        FUZZ_CHECK(form != SendBytesForm::Text);
        FUZZ_CHECK(result.bytes.empty());
        CheckError(text, *result.error);
    } else {
        if (form == SendBytesForm::Text) {
            FUZZ_CHECK(std::equal(result.bytes.begin(), result.bytes.end(), rest.begin(), rest.end()));
        }
        // Every escape and every hex byte stands for one byte written with at
        // least one character.
        FUZZ_CHECK(result.bytes.size() <= text.size());
        CheckRoundTrips(result.bytes);
    }
    CheckRoundTrips(rest);
    return 0;
}
