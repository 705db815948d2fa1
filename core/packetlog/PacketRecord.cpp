#include "core/packetlog/PacketRecord.h"

#include "core/base/HexDigits.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace {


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
constexpr std::int32_t BoundaryFixedLength =
    static_cast<std::int32_t>(RxStart.size() + 3 + LocalPortText.size() + RemotePortText.size() + LineTail.size());
static_assert(BoundaryFixedLength == 63);
// Room for any one line of a rendering: a hex line, or a boundary line with
// the widest numbers (three-digit octets, an 11-character local port, a
// five-digit remote port).
constexpr std::int32_t LongestLine = 128;
static_assert(BoundaryFixedLength + 4 * 3 + 11 + 5 <= LongestLine);
static_assert(PacketRecord::HexLineLength <= LongestLine);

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

char AsciiColumnChar(std::uint8_t byte) {
    return (byte >= 0x20 && byte <= 0x7F) ? static_cast<char>(byte) : '.';
}

bool FormatHasBoundary(DisplayFormat format) {
    return format == DisplayFormat::HexAsciiWithBoundary || format == DisplayFormat::PlainTextWithBoundary;
}
bool FormatHasHexBody(DisplayFormat format) {
    return format == DisplayFormat::HexAscii || format == DisplayFormat::HexAsciiWithBoundary;
}
bool FormatHasPlainBody(DisplayFormat format) {
    return format == DisplayFormat::PlainText || format == DisplayFormat::PlainTextWithBoundary;
}

}  // namespace

PacketRecord::PacketRecord(std::span<const std::uint8_t> payload, const Ipv4Endpoint& peer, std::int32_t localPort,
                           Direction direction, const RecordStamp& stamp)
    : direction_(direction),
      payload_(std::make_unique_for_overwrite<std::uint8_t[]>(payload.size() + 1)),
      length_(static_cast<std::int32_t>(payload.size())),
      localPort_(localPort),
      peer_(peer),
      stamp_(stamp) {
    // A datagram is never longer than 65535 bytes, far below the limit of
    // the length's type.
    if (!payload.empty()) {
        std::memcpy(payload_.get(), payload.data(), payload.size());
    }
    // The zero behind the payload lets it be read as a C string.
    payload_[payload.size()] = 0;
}

std::int32_t PacketRecord::EstimateSize(DisplayFormat format) const {
    if (format == DisplayFormat::PlainText) {
        return length_;
    }
    if (format == DisplayFormat::PlainTextWithBoundary) {
        return length_ + BoundaryEstimate;
    }
    const std::int32_t hexEstimate =
        length_ < BytesPerHexLine ? HexLineLength : HexLineLength * ((length_ + BytesPerHexLine - 1) / BytesPerHexLine);
    return format == DisplayFormat::HexAscii ? hexEstimate : hexEstimate + BoundaryEstimate;
}

std::int32_t PacketRecord::BoundaryLineLength() const {
    std::int32_t length = BoundaryFixedLength;
    for (const std::uint8_t octet : peer_.address.octets()) {
        length += DecimalDigits(octet);
    }
    length += DecimalDigits(localPort_);
    length += DecimalDigits(peer_.port);
    return length;
}

std::int32_t PacketRecord::RenderedSize(DisplayFormat format, bool hideTransmitted) const {
    if (direction_ == Tx && hideTransmitted) {
        return 0;
    }
    std::int32_t size = 0;
    if (FormatHasBoundary(format)) {
        size += 2 * BoundaryLineLength();
    }
    if (FormatHasPlainBody(format)) {
        size += length_;
    }
    if (FormatHasHexBody(format)) {
        size += HexLineLength * ((length_ + BytesPerHexLine - 1) / BytesPerHexLine);
    }
    return size;
}

char* PacketRecord::WriteBoundaryLine(char* out, std::string_view prefix) const {
    const auto& octets = peer_.address.octets();
    out = WriteText(out, prefix);
    for (std::size_t i = 0; i < octets.size(); ++i) {
        if (i > 0) {
            *out++ = '.';
        }
        out = WriteDecimal(out, octets[i]);
    }
    out = WriteText(out, LocalPortText);
    out = WriteDecimal(out, localPort_);
    out = WriteText(out, RemotePortText);
    out = WriteDecimal(out, peer_.port);
    return WriteText(out, LineTail);
}

char* PacketRecord::WriteHexLines(char* out, std::span<const std::uint8_t> lineBytes) {
    // Offsets into the line are pointer differences from the start: a byte
    // takes three columns ("41 "), its character one, after a ':'.
    constexpr std::ptrdiff_t perLine = BytesPerHexLine;
    constexpr std::ptrdiff_t columnsPerByte = 3;
    const std::uint8_t* bytes = lineBytes.data();
    auto remaining = static_cast<std::ptrdiff_t>(lineBytes.size());
    while (remaining > 0) {
        const std::ptrdiff_t count = std::min(remaining, perLine);
        char* ascii = out + columnsPerByte * perLine + 1;
        for (std::ptrdiff_t i = 0; i < count; ++i) {
            const std::uint8_t byte = bytes[i];
            out[columnsPerByte * i] = HexDigit(static_cast<std::uint8_t>(byte >> 4));
            out[columnsPerByte * i + 1] = HexDigit(byte);
            out[columnsPerByte * i + 2] = ' ';
            ascii[i] = AsciiColumnChar(byte);
        }
        if (count < perLine) {
            std::memset(out + columnsPerByte * count, ' ', static_cast<std::size_t>(columnsPerByte * (perLine - count)));
            std::memset(ascii + count, ' ', static_cast<std::size_t>(perLine - count));
        }
        out[columnsPerByte * perLine] = ':';
        ascii[perLine] = '\r';
        ascii[perLine + 1] = '\n';
        out += HexLineLength;
        bytes += count;
        remaining -= count;
    }
    return out;
}

char* PacketRecord::WritePlainBytes(char* out, std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes) {
        *out++ = byte == 0 ? '.' : static_cast<char>(byte);
    }
    return out;
}

std::int32_t PacketRecord::Render(char* out, DisplayFormat format, bool hideTransmitted) const {
    if (direction_ == Tx && hideTransmitted) {
        return 0;
    }
    char* const start = out;
    const bool received = direction_ != Tx;
    if (FormatHasBoundary(format)) {
        out = WriteBoundaryLine(out, received ? RxStart : TxStart);
    }
    if (FormatHasPlainBody(format)) {
        out = WritePlainBytes(out, payload());
    }
    if (FormatHasHexBody(format)) {
        out = WriteHexLines(out, payload());
    }
    if (FormatHasBoundary(format)) {
        out = WriteBoundaryLine(out, received ? RxEnd : TxEnd);
    }
    return static_cast<std::int32_t>(out - start);
}

std::int32_t PacketRecord::RenderTruncated(char* out, std::int32_t room, DisplayFormat format,
                                           bool hideTransmitted) const {
    const std::int32_t size = RenderedSize(format, hideTransmitted);
    if (size <= room) {
        return Render(out, format, hideTransmitted);
    }
    if (room <= 0) {
        return 0;
    }
    // Only a record larger than the whole history room gets here. Its pieces
    // are written while they fit whole; the one that does not is made apart,
    // one line at the most, and cut to what is left of the room.
    char* const end = out + room;
    const auto left = [&] { return static_cast<std::int32_t>(end - out); };
    const auto cut = [&](const char* piece, std::int32_t length) {
        std::memcpy(out, piece, static_cast<std::size_t>(std::min(length, left())));
        return room;
    };
    const bool received = direction_ != Tx;
    char line[LongestLine];
    if (FormatHasBoundary(format)) {
        if (BoundaryLineLength() > left()) {
            return cut(line, static_cast<std::int32_t>(WriteBoundaryLine(line, received ? RxStart : TxStart) - line));
        }
        out = WriteBoundaryLine(out, received ? RxStart : TxStart);
    }
    const std::span<const std::uint8_t> bytes = payload();
    if (FormatHasPlainBody(format)) {
        if (length_ > left()) {
            WritePlainBytes(out, bytes.first(static_cast<std::size_t>(left())));
            return room;
        }
        out = WritePlainBytes(out, bytes);
    }
    if (FormatHasHexBody(format)) {
        const auto whole = std::min(bytes.size(), static_cast<std::size_t>(left() / HexLineLength * BytesPerHexLine));
        out = WriteHexLines(out, bytes.first(whole));
        if (whole < bytes.size()) {
            const auto rest = bytes.subspan(whole).first(std::min<std::size_t>(bytes.size() - whole, BytesPerHexLine));
            return cut(line, static_cast<std::int32_t>(WriteHexLines(line, rest) - line));
        }
    }
    // The end line is what did not fit.
    return cut(line, static_cast<std::int32_t>(WriteBoundaryLine(line, received ? RxEnd : TxEnd) - line));
}
