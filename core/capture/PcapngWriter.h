#pragma once

#include "core/base/Ipv4Endpoint.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One datagram received or sent, as a capture keeps it.
struct CapturedDatagram {
    // Since the Unix epoch, UTC.
    std::int64_t timeMicroseconds = 0;
    bool inbound = false;
    Ipv4Endpoint source;
    Ipv4Endpoint destination;
    std::span<const std::uint8_t> payload;
    // The interface a received datagram came in on; empty: the file head's
    // interface, which stands for the socket as a whole.
    std::string_view interfaceName = {};
};

// Builds a pcapng capture of UDP datagrams, as Wireshark, tshark and libpcap
// read it: the file head (one section, one interface whose link type is raw
// IPv4) and one Enhanced Packet Block per datagram, each datagram behind an
// IPv4 and a UDP header with correct checksums. Every number is written
// little-endian byte by byte, so the bytes are the same on any host. It only
// appends bytes: where they go (a file, standard output) is the caller's.
class PcapngWriter {
public:
    static constexpr std::size_t MaxPayloadSize = LargestUdpPayload;
    static constexpr std::size_t Ipv4HeaderSize = 20;
    static constexpr std::size_t UdpHeaderSize = 8;
    // LINKTYPE_IPV4: each packet starts with its IPv4 header.
    static constexpr std::uint16_t LinkTypeIpv4 = 228;
    // Large enough for the largest datagram, so none is ever cut.
    static constexpr std::uint32_t SnapLength = 65535;
    static constexpr std::uint8_t TimeToLive = 64;
    // epb_flags, bits 0 and 1.
    static constexpr std::uint32_t InboundFlags = 1;
    static constexpr std::uint32_t OutboundFlags = 2;

    // The Section Header Block, naming the application (e.g. "Wirelark 1.0";
    // no name when empty, cut to 65535 bytes), then the Interface
    // Description Block that every packet refers to.
    static void AppendFileHead(std::vector<std::uint8_t>& out, std::string_view application);

    // One Enhanced Packet Block, on the datagram's interface: the first
    // datagram of an interface brings an Interface Description Block of its
    // own, named after it, before its packet. Appends nothing and returns
    // false when the payload is larger than MaxPayloadSize or the time lies
    // before the epoch.
    bool AppendDatagram(std::vector<std::uint8_t>& out, const CapturedDatagram& datagram);

    // The size of the block AppendDatagram appends for a payload of that
    // size, on an interface it has described already.
    static std::size_t DatagramBlockSize(std::size_t payloadSize);

private:
    // The IPv4 identification of the next datagram; each datagram takes the
    // next number.
    std::uint16_t identification_ = 0;
    // The interfaces described after the file head's, in the order of their
    // blocks: the first is interface 1.
    std::vector<std::string> interfaces_;
};
