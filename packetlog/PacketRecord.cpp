/*
 * Turns one stored datagram into history text: an optional boundary line, a plain or hex body, and
 * a closing boundary line. RenderedSize does the same arithmetic without writing, so a caller can
 * reserve room before Render fills it. The two must change together, because Render never checks
 * the room it is given. The private writers each take the output position and return the one after
 * their text, which is how Render chains them.
 */
#include "packetlog/PacketRecord.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr char Digits[] = "0123456789ABCDEF";

// The text ahead of the six numbers in each boundary line; the address
// columns line up because each prefix is 22 characters before "IP=".
constexpr std::string_view RxStart = "---Start of Rx Packet IP=";
constexpr std::string_view RxEnd = "----End of Rx  Packet IP=";
constexpr std::string_view TxStart = "---Start of Tx Packet IP=";
constexpr std::string_view TxEnd = "---End of Tx   Packet IP=";
constexpr std::string_view LocalPortText = " Local Port = ";
constexpr std::string_view RemotePortText = " Remote Port= ";
constexpr std::string_view LineTail = "-----\r\n";
// Fixed characters of a boundary line: prefix, three dots, both port texts
// and the tail.
constexpr std::int32_t BoundaryFixedLength = static_cast<std::int32_t>(
    RxStart.size() + 3 + LocalPortText.size() + RemotePortText.size() + LineTail.size());
static_assert(BoundaryFixedLength == 63);

// Counts the characters WriteDecimal will produce, the minus sign included: 8080 gives 4; -42
// starts at 2 and ends at 3.
std::int32_t DecimalDigits(std::int64_t value) {
    std::int32_t count = value < 0 ? 2 : 1;
    std::uint64_t magnitude = value < 0 ? static_cast<std::uint64_t>(-value) : static_cast<std::uint64_t>(value);
    while (magnitude >= 10) {
        magnitude /= 10;
        ++count;
    }
    return count;
}

char* WriteText(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

char* WriteDecimal(char* out, std::int64_t value) {
    // Twenty characters hold any 64-bit number with its sign.
    return std::to_chars(out, out + 20, value).ptr;
}

// Keeps control bytes such as CR and LF out of the character column, where they would break the
// line. Both ends of the range pass through unchanged.
char AsciiColumnChar(std::uint8_t byte) {
    return (byte >= 0x20 && byte <= 0x7F) ? static_cast<char>(byte) : '.';
}

bool FormatHasBoundary(DisplayFormat format) { return format == 1 || format == 3; }
bool FormatHasHexBody(DisplayFormat format) { return format == 0 || format == 1; }
bool FormatHasPlainBody(DisplayFormat format) { return format == 2 || format == 3; }

}  // namespace

char HexDigit(std::uint8_t value) {
    return Digits[value & 0x0F];
}

// The payload is copied, so the caller's buffer may be reused afterwards. A negative length counts
// as zero. The allocation uses the length parameter, not length_, because payload_ is declared
// first and so is initialised before it. peerAddress is read in every case and must not be null.
PacketRecord::PacketRecord(const void* payload, std::int32_t length, const sockaddr_in* peerAddress,
                           std::int32_t localPort, std::uint8_t direction)
    : direction_(direction),
      payload_(std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(std::max(length, 0)) + 1)),
      length_(std::max(length, 0)),
      localPort_(localPort),
      peerAddress_() {
    // With no bytes to copy, payload is not touched and may be null.
    if (length_ > 0) {
        std::memcpy(payload_.get(), payload, static_cast<std::size_t>(length_));
    }
    // The extra byte ends the payload with a zero that length_ does not count.
    payload_[static_cast<std::size_t>(length_)] = 0;
    std::memcpy(&peerAddress_, peerAddress, sizeof peerAddress_);
}

// An estimate only: boundary lines vary with the digits of address and ports, so size a buffer
// with RenderedSize instead.
std::int32_t PacketRecord::EstimateSize(DisplayFormat format) const {
    if (format == 2) {
        return length_;
    }
    if (format == 3) {
        return length_ + BoundaryEstimate;
    }
    // Rounds up to whole lines: 16 bytes give 67 characters, 17 give 134. A payload below 16
    // bytes, even an empty one, counts as one line.
    const std::int32_t hexEstimate =
        length_ < BytesPerHexLine ? HexLineLength
                                  : HexLineLength * ((length_ + BytesPerHexLine - 1) / BytesPerHexLine);
    return format == 0 ? hexEstimate : hexEstimate + BoundaryEstimate;
}

std::int32_t PacketRecord::BoundaryLineLength() const {
    const auto* address = reinterpret_cast<const std::uint8_t*>(&peerAddress_.sin_addr.s_addr);
    std::int32_t length = BoundaryFixedLength;
    for (int i = 0; i < 4; ++i) {
        length += DecimalDigits(address[i]);
    }
    length += DecimalDigits(localPort_);
    length += DecimalDigits(ntohs(peerAddress_.sin_port));
    return length;
}

std::int32_t PacketRecord::RenderedSize(DisplayFormat format, std::uint8_t hideTransmitted) const {
    if (direction_ == Tx && hideTransmitted != 0) {
        return 0;
    }
    std::int32_t size = 0;
    if (FormatHasBoundary(format)) {
        // Start and end lines have equal length because all four prefixes do.
        size += 2 * BoundaryLineLength();
    }
    if (FormatHasPlainBody(format)) {
        size += length_;
    }
    if (FormatHasHexBody(format)) {
        // An empty payload adds no hex line here, matching WriteHexBody, whose loop then never
        // runs.
        size += HexLineLength * ((length_ + BytesPerHexLine - 1) / BytesPerHexLine);
    }
    return size;
}

char* PacketRecord::WriteBoundaryLine(char* out, std::string_view prefix) const {
    const auto* address = reinterpret_cast<const std::uint8_t*>(&peerAddress_.sin_addr.s_addr);
    out = WriteText(out, prefix);
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            *out++ = '.';
        }
        out = WriteDecimal(out, address[i]);
    }
    out = WriteText(out, LocalPortText);
    out = WriteDecimal(out, localPort_);
    out = WriteText(out, RemotePortText);
    out = WriteDecimal(out, ntohs(peerAddress_.sin_port));
    return WriteText(out, LineTail);
}

// Each line fills 67 characters by fixed offsets: bytes at 0 to 47, ':' at 48, the character
// column at 49 to 64, CR LF at 65 and 66.
char* PacketRecord::WriteHexBody(char* out) const {
    const std::uint8_t* bytes = payload_.get();
    std::int32_t remaining = length_;
    while (remaining > 0) {
        const std::int32_t count = std::min(remaining, BytesPerHexLine);
        char* ascii = out + 3 * BytesPerHexLine + 1;
        for (std::int32_t i = 0; i < count; ++i) {
            const std::uint8_t byte = bytes[i];
            out[3 * i] = HexDigit(static_cast<std::uint8_t>(byte >> 4));
            out[3 * i + 1] = HexDigit(byte);
            out[3 * i + 2] = ' ';
            ascii[i] = AsciiColumnChar(byte);
        }
        // Pads a short last line so its columns stay aligned: with 4 bytes, 36 spaces follow in
        // the hex part and 12 in the character column.
        if (count < BytesPerHexLine) {
            std::memset(out + 3 * count, ' ', static_cast<std::size_t>(3 * (BytesPerHexLine - count)));
            std::memset(ascii + count, ' ', static_cast<std::size_t>(BytesPerHexLine - count));
        }
        out[3 * BytesPerHexLine] = ':';
        ascii[BytesPerHexLine] = '\r';
        ascii[BytesPerHexLine + 1] = '\n';
        out += HexLineLength;
        bytes += count;
        remaining -= count;
    }
    return out;
}

char* PacketRecord::WritePlainBody(char* out) const {
    const std::uint8_t* bytes = payload_.get();
    for (std::int32_t i = 0; i < length_; ++i) {
        // Replaces only zero bytes, one for one, so the body stays length_ characters long; line
        // breaks in the payload go through as they are.
        out[i] = bytes[i] == 0 ? '.' : static_cast<char>(bytes[i]);
    }
    return out + length_;
}

std::int32_t PacketRecord::Render(char* out, DisplayFormat format, std::uint8_t hideTransmitted) const {
    if (direction_ == Tx && hideTransmitted != 0) {
        return 0;
    }
    char* const start = out;
    // Any direction other than Tx gets the Rx wording.
    const bool received = direction_ != Tx;
    if (FormatHasBoundary(format)) {
        out = WriteBoundaryLine(out, received ? RxStart : TxStart);
    }
    if (FormatHasPlainBody(format)) {
        out = WritePlainBody(out);
    }
    if (FormatHasHexBody(format)) {
        out = WriteHexBody(out);
    }
    if (FormatHasBoundary(format)) {
        out = WriteBoundaryLine(out, received ? RxEnd : TxEnd);
    }
    return static_cast<std::int32_t>(out - start);
}

std::int32_t PacketRecord::RenderTruncated(char* out, std::int32_t room, DisplayFormat format,
                                           std::uint8_t hideTransmitted) const {
    const std::int32_t size = RenderedSize(format, hideTransmitted);
    if (size <= room) {
        return Render(out, format, hideTransmitted);
    }
    // Also stops a negative room from turning into a huge size in the memcpy below.
    if (room <= 0) {
        return 0;
    }
    // Only a record larger than the whole history room gets here, so a
    // temporary copy is acceptable.
    std::string whole(static_cast<std::size_t>(size), '\0');
    // Render cannot stop early, so the full text goes into the temporary and only its head is
    // copied out; the cut may fall in the middle of a line.
    Render(whole.data(), format, hideTransmitted);
    std::memcpy(out, whole.data(), static_cast<std::size_t>(room));
    return room;
}
