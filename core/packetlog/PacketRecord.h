#pragma once

#include "core/base/Ipv4Endpoint.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Index of the "Display Format" combo, as the flags word stores it. A value
// outside the four renders nothing: a stored format byte is kept as it is.
enum class DisplayFormat : std::int32_t {
    HexAscii = 0,
    HexAsciiWithBoundary = 1,
    PlainText = 2,
    PlainTextWithBoundary = 3,
};

// Direction of a record; rendering tests it for non-zero.
enum Direction : std::uint8_t { Tx = 0, Rx = 1 };

// When a datagram was received or sent, and the local end it was received at
// or sent from, for what keeps datagrams beyond the history (a capture file).
// No rendering shows them.
struct RecordStamp {
    // Microseconds since the Unix epoch.
    std::int64_t timeMicroseconds = 0;
    // The local address (0.0.0.0 when unknown) and the port actually bound.
    Ipv4Endpoint local;
    // Only on a sent record that a reply rule sent: when the request it
    // answers arrived. Such a record answers the peer; it is no send of ours
    // that the peer's next datagram could reply to.
    std::optional<std::int64_t> requestTimeMicroseconds = {};
    // Only on a received record, when the system said: the interface it came
    // in on.
    std::string interfaceName = {};
};

// One datagram that the terminal received or sent. Never changes after
// construction; owns a private copy of the payload.
class PacketRecord {
public:
    // Every hex line is 48 columns of bytes, ':', 16 characters and CR LF.
    static constexpr std::int32_t HexLineLength = 67;
    static constexpr std::int32_t BytesPerHexLine = 16;
    // The two boundary lines counted by the estimate of formats 1 and 3.
    static constexpr std::int32_t BoundaryEstimate = 142;

    // The peer is the sender of a received datagram, the destination of a
    // sent one.
    PacketRecord(std::span<const std::uint8_t> payload, const Ipv4Endpoint& peer, std::int32_t localPort,
                 Direction direction, const RecordStamp& stamp = {});

    PacketRecord(const PacketRecord&) = delete;
    PacketRecord& operator=(const PacketRecord&) = delete;

    // Roughly how many characters Render writes; arithmetic on the length only.
    std::int32_t EstimateSize(DisplayFormat format) const;

    // Exactly how many characters Render writes with these arguments.
    std::int32_t RenderedSize(DisplayFormat format, bool hideTransmitted) const;

    // Writes the record's history text at out and returns the number of
    // characters written. Writes no terminating zero and does not check the
    // room: the caller makes sure RenderedSize characters fit.
    std::int32_t Render(char* out, DisplayFormat format, bool hideTransmitted) const;

    // As Render, but writes at most room characters (the head of the
    // rendering) and returns how many it wrote.
    std::int32_t RenderTruncated(char* out, std::int32_t room, DisplayFormat format, bool hideTransmitted) const;

    Direction direction() const { return direction_; }
    std::span<const std::uint8_t> payload() const { return {payload_.get(), static_cast<std::size_t>(length_)}; }
    std::int32_t length() const { return length_; }
    std::int32_t localPort() const { return localPort_; }
    const Ipv4Endpoint& peer() const { return peer_; }
    const RecordStamp& stamp() const { return stamp_; }

private:
    std::int32_t BoundaryLineLength() const;
    char* WriteBoundaryLine(char* out, std::string_view prefix) const;
    // The lines of bytes, 16 a line, the last line filled with blanks.
    static char* WriteHexLines(char* out, std::span<const std::uint8_t> bytes);
    // The bytes as they are, a zero as '.'.
    static char* WritePlainBytes(char* out, std::span<const std::uint8_t> bytes);

    Direction direction_;
    std::unique_ptr<std::uint8_t[]> payload_;
    std::int32_t length_;
    std::int32_t localPort_;
    Ipv4Endpoint peer_;
    RecordStamp stamp_;
};
