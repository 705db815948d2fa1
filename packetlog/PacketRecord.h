#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string_view>

// Index of the "Display Format" combo: 0 "Hex Ascii", 1 "Hex-Ascii with Packet
// Boundary", 2 "Plain Text", 3 "Plain Text with Packet Boundary". Any other
// value renders nothing.
using DisplayFormat = std::int32_t;

// Direction of a record; rendering tests it for non-zero.
enum Direction : std::uint8_t { Tx = 0, Rx = 1 };

// Upper-case hexadecimal digit of the low four bits of value.
char HexDigit(std::uint8_t value);

// One datagram that the terminal received or sent. Never changes after
// construction; owns a private copy of the payload.
class PacketRecord {
public:
    // Every hex line is 48 columns of bytes, ':', 16 characters and CR LF.
    static constexpr std::int32_t HexLineLength = 67;
    static constexpr std::int32_t BytesPerHexLine = 16;
    // The two boundary lines counted by the estimate of formats 1 and 3.
    static constexpr std::int32_t BoundaryEstimate = 142;

    PacketRecord(const void* payload, std::int32_t length, const sockaddr_in* peerAddress,
                 std::int32_t localPort, std::uint8_t direction);

    PacketRecord(const PacketRecord&) = delete;
    PacketRecord& operator=(const PacketRecord&) = delete;

    // Roughly how many characters Render writes; arithmetic on the length only.
    std::int32_t EstimateSize(DisplayFormat format) const;

    // Exactly how many characters Render writes with these arguments.
    std::int32_t RenderedSize(DisplayFormat format, std::uint8_t hideTransmitted) const;

    // Writes the record's history text at out and returns the number of
    // characters written. Writes no terminating zero and does not check the
    // room: the caller makes sure RenderedSize characters fit.
    std::int32_t Render(char* out, DisplayFormat format, std::uint8_t hideTransmitted) const;

    // As Render, but writes at most room characters (the head of the
    // rendering) and returns how many it wrote.
    std::int32_t RenderTruncated(char* out, std::int32_t room, DisplayFormat format,
                                 std::uint8_t hideTransmitted) const;

    std::uint8_t direction() const { return direction_; }
    const std::uint8_t* payload() const { return payload_.get(); }
    std::int32_t length() const { return length_; }
    std::int32_t localPort() const { return localPort_; }
    const sockaddr_in& peerAddress() const { return peerAddress_; }

private:
    std::int32_t BoundaryLineLength() const;
    char* WriteBoundaryLine(char* out, std::string_view prefix) const;
    char* WriteHexBody(char* out) const;
    char* WritePlainBody(char* out) const;

    std::uint8_t direction_;
    std::unique_ptr<std::uint8_t[]> payload_;
    std::int32_t length_;
    std::int32_t localPort_;
    sockaddr_in peerAddress_;
};
