// Writes a capture of arbitrary datagrams, reads it back with libpcap from
// memory and compares what it reads with what was written: the count, each
// packet's length, time, addresses, ports and payload, and both checksums.
// Datagrams the writer must refuse (too large, before the epoch) must leave
// the capture as it was.
//
// Input:
//   1 byte    the application name's length (modulo 64), then its bytes
//   then up to MaxRecords records:
//   1 byte    bit 0 set: inbound
//   8 bytes   the time in microseconds, a signed big-endian number
//   6 bytes   the source: address, first octet first, and port (big-endian)
//   6 bytes   the destination, the same way
//   2 bytes   the payload length (below), then up to PatternSize bytes
//             repeated to that length; a large length that would take the
//             payloads written past PayloadBudget is taken as a small one
#include "FuzzCheck.h"
#include "FuzzInput.h"

#include "core/capture/PcapngWriter.h"

#include <pcap/pcap.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

namespace {

constexpr std::size_t MaxNameLength = 64;
// Enough datagrams to show order and counting; more only make a run slower.
constexpr std::size_t MaxRecords = 32;
// A datagram of many kilobytes costs only this many input bytes.
constexpr std::size_t PatternSize = 64;
// Most lengths are small, 0 to 2048; a length word with its three top bits set
// stands for a length around the largest payload, from 4096 below it to 4095
// above, which the writer must refuse.
constexpr std::uint16_t LargeLengthBits = 0xE000;
constexpr std::uint16_t LargeLengthField = 0x1FFF;
constexpr std::size_t LargeLengthBase = PcapngWriter::MaxPayloadSize - 4096;
constexpr std::size_t SmallLengths = 2049;
// The payloads one input writes, at most: two of the largest. A large length
// past it is taken as a small one, since more large datagrams in one capture
// find nothing two do not, and each costs a run several passes over 64 KiB.
constexpr std::size_t PayloadBudget = 2 * PcapngWriter::MaxPayloadSize;

constexpr std::size_t HeadersSize = PcapngWriter::Ipv4HeaderSize + PcapngWriter::UdpHeaderSize;
constexpr std::int64_t MicrosecondsPerSecond = 1000000;

// Room for every payload of one input, kept from run to run: fresh buffers of
// this size cost a run more in page faults than all its checks. The written
// payloads stand one after another, at most the budget and a small payload
// per record; a payload the writer refuses takes the room after them.
constexpr std::size_t PayloadRoom =
    PayloadBudget + MaxRecords * (SmallLengths - 1) + LargeLengthBase + LargeLengthField;

std::size_t PayloadLength(std::uint16_t lengthWord, std::size_t budgetLeft) {
    if ((lengthWord & LargeLengthBits) == LargeLengthBits) {
        const std::size_t large = LargeLengthBase + (lengthWord & LargeLengthField);
        if (large > PcapngWriter::MaxPayloadSize || large <= budgetLeft) {
            return large;
        }
    }
    return lengthWord % SmallLengths;
}

Ipv4Endpoint ReadEndpoint(FuzzInput& input) {
    return Ipv4Endpoint{Ipv4Address::FromHostOrder(input.DoubleWord()), input.Word()};
}

// The payload is written into room, which must hold it.
CapturedDatagram ReadDatagram(FuzzInput& input, std::size_t budgetLeft, std::span<std::uint8_t> room) {
    CapturedDatagram datagram;
    datagram.inbound = (input.Byte() & 1) != 0;
    const std::uint64_t high = input.DoubleWord();
    const std::uint64_t low = input.DoubleWord();
    datagram.timeMicroseconds = static_cast<std::int64_t>(high << 32 | low);
    datagram.source = ReadEndpoint(input);
    datagram.destination = ReadEndpoint(input);
    const std::size_t length = PayloadLength(input.Word(), budgetLeft);
    const auto pattern = input.Bytes(std::min(length, PatternSize));
    FUZZ_CHECK(length <= room.size());
    const auto payload = room.first(length);
    // The pattern, then the payload so far doubled until it is long enough:
    // a few block copies where a loop over every byte would cost most of a run.
    if (pattern.empty()) {
        std::fill(payload.begin(), payload.end(), 0);
    } else {
        std::copy(pattern.begin(), pattern.end(), payload.begin());
        for (std::size_t filled = pattern.size(); filled < length; filled *= 2) {
            const std::size_t count = std::min(filled, length - filled);
            std::copy_n(payload.begin(), count, payload.begin() + static_cast<std::ptrdiff_t>(filled));
        }
    }
    datagram.payload = payload;
    return datagram;
}

std::uint16_t Word(const std::uint8_t* bytes) {
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

std::uint32_t Sum16(const std::uint8_t* data, std::size_t size, std::uint32_t sum = 0) {
    std::size_t index = 0;
    for (; index + 1 < size; index += 2) {
        sum += Word(data + index);
    }
    if (index < size) {
        sum += static_cast<std::uint32_t>(data[index] << 8);
    }
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum;
}

void CheckPacket(const pcap_pkthdr& header, const std::uint8_t* packet, const CapturedDatagram& datagram) {
    const std::size_t length = HeadersSize + datagram.payload.size();
    FUZZ_CHECK(header.caplen == length && header.len == length);
    FUZZ_CHECK(header.ts.tv_sec == datagram.timeMicroseconds / MicrosecondsPerSecond);
    FUZZ_CHECK(header.ts.tv_usec == datagram.timeMicroseconds % MicrosecondsPerSecond);

    const std::uint8_t* ip = packet;
    FUZZ_CHECK(ip[0] == 0x45 && Word(ip + 2) == length && ip[9] == 17);
    FUZZ_CHECK(Sum16(ip, PcapngWriter::Ipv4HeaderSize) == 0xFFFF);
    FUZZ_CHECK(Ipv4Address(ip[12], ip[13], ip[14], ip[15]) == datagram.source.address);
    FUZZ_CHECK(Ipv4Address(ip[16], ip[17], ip[18], ip[19]) == datagram.destination.address);

    const std::uint8_t* udp = packet + PcapngWriter::Ipv4HeaderSize;
    const std::size_t udpLength = length - PcapngWriter::Ipv4HeaderSize;
    FUZZ_CHECK(Word(udp) == datagram.source.port && Word(udp + 2) == datagram.destination.port);
    FUZZ_CHECK(Word(udp + 4) == udpLength);
    // A correct checksum makes the pseudo-header and the UDP bytes sum to all
    // ones; a checksum field of 0 would say none was computed.
    std::uint32_t sum = Sum16(ip + 12, 8, 17 + static_cast<std::uint32_t>(udpLength));
    FUZZ_CHECK(Word(udp + 6) != 0 && Sum16(udp, udpLength, sum) == 0xFFFF);
    FUZZ_CHECK(std::equal(datagram.payload.begin(), datagram.payload.end(), packet + HeadersSize, packet + length));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::vector<std::uint8_t> room(PayloadRoom);
    static std::vector<std::uint8_t> capture;
    static std::vector<CapturedDatagram> written;
    FuzzInput input(data, size);
    const auto name = input.Bytes(input.Byte() % MaxNameLength);
    capture.clear();
    PcapngWriter::AppendFileHead(capture, std::string_view(reinterpret_cast<const char*>(name.data()), name.size()));

    PcapngWriter writer;
    written.clear();
    std::size_t payloadWritten = 0;
    for (std::size_t count = 0; count < MaxRecords && !input.empty(); ++count) {
        const CapturedDatagram datagram = ReadDatagram(input, PayloadBudget - std::min(payloadWritten, PayloadBudget),
                                                       std::span(room).subspan(payloadWritten));
        const std::size_t before = capture.size();
        const bool fits = datagram.payload.size() <= PcapngWriter::MaxPayloadSize && datagram.timeMicroseconds >= 0;
        FUZZ_CHECK(writer.AppendDatagram(capture, datagram) == fits);
        FUZZ_CHECK(capture.size() == before + (fits ? PcapngWriter::DatagramBlockSize(datagram.payload.size()) : 0));
        if (fits) {
            payloadWritten += datagram.payload.size();
            written.push_back(datagram);
        }
    }

    FILE* file = fmemopen(capture.data(), capture.size(), "rb");
    FUZZ_CHECK(file != nullptr);
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* reader = pcap_fopen_offline(file, error);
    if (reader == nullptr) {
        std::fprintf(stderr, "libpcap: %s\n", error);
        std::fclose(file);
    }
    FUZZ_CHECK(reader != nullptr);
    FUZZ_CHECK(pcap_datalink(reader) == PcapngWriter::LinkTypeIpv4);
    std::size_t index = 0;
    pcap_pkthdr* header = nullptr;
    const std::uint8_t* packet = nullptr;
    int status = 0;
    while ((status = pcap_next_ex(reader, &header, &packet)) == 1) {
        FUZZ_CHECK(index < written.size());
        CheckPacket(*header, packet, written[index]);
        ++index;
    }
    if (status != PCAP_ERROR_BREAK) {
        std::fprintf(stderr, "libpcap: %s\n", pcap_geterr(reader));
    }
    FUZZ_CHECK(status == PCAP_ERROR_BREAK);
    FUZZ_CHECK(index == written.size());
    pcap_close(reader);
    return 0;
}
