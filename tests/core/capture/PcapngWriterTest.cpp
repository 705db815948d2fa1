/*
 * Checks the pcapng writer from three sides: libpcap reads its files back, the tests walk the raw
 * blocks themselves, and tshark, where it is installed, decodes the files and verifies the
 * checksums. The fixture's WriteCapture builds the bytes in memory, keeps them for the block walks
 * and saves them in a temporary directory for the outside readers. Expected checksums come from
 * the helpers here, so an error in the writer's own arithmetic cannot confirm itself.
 */
#include "core/capture/PcapngWriter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t HeadersSize = PcapngWriter::Ipv4HeaderSize + PcapngWriter::UdpHeaderSize;

// Checksums as RFC 1071 computes them, written apart from the writer's.
std::uint32_t Sum16(const std::uint8_t* data, std::size_t size, std::uint32_t sum = 0) {
    // An odd last byte is the high half of a word padded with zero: {1, 2, 3} adds 0x0102 and
    // 0x0300. A sum passed in continues an earlier piece, which is right only when each piece
    // before the last has an even length. The 32 bits suffice for a packet: 32768 words of 0xFFFF
    // stay below 2^31.
    for (std::size_t index = 0; index < size; index += 2) {
        sum += static_cast<std::uint32_t>(data[index] << 8);
        if (index + 1 < size) {
            sum += data[index + 1];
        }
    }
    return sum;
}

// Adds the carries above bit 15 back in, as one's complement addition needs. It loops because
// adding them can carry again: 0x1FFFF becomes 0x10000, then 1.
std::uint16_t Fold(std::uint32_t sum) {
    while (sum >> 16) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(sum);
}

// The UDP checksum field a correct sender writes for the packet as it stands
// (its checksum field is ignored).
std::uint16_t UdpChecksumFor(const std::uint8_t* packet, std::size_t size) {
    // A copy, so that the checksum field can be zeroed while the packet stays as it was read.
    Bytes udp(packet + PcapngWriter::Ipv4HeaderSize, packet + size);
    udp[6] = 0;
    udp[7] = 0;
    // The pseudo-header: the two addresses, eight bytes from offset 12, then the protocol number
    // 17 and the UDP length.
    std::uint32_t sum = Sum16(packet + 12, 8);
    sum += 17 + static_cast<std::uint32_t>(udp.size());
    const std::uint16_t checksum = static_cast<std::uint16_t>(~Fold(Sum16(udp.data(), udp.size(), sum)));
    // In UDP over IPv4 a checksum field of 0 says that the sender computed none, so a computed 0
    // is written as 0xFFFF.
    return checksum == 0 ? 0xFFFF : checksum;
}

struct Datagram {
    // Microseconds since the Unix epoch.
    std::int64_t time;
    bool inbound;
    Ipv4Endpoint source;
    Ipv4Endpoint destination;
    Bytes payload;
    // The interface it came in on; empty: none named.
    std::string interface = {};
};

// Two payload bytes chosen so that the UDP checksum of the datagram computes
// to 0, which must stand in the file as 0xFFFF.
Datagram WithZeroChecksum(Datagram datagram) {
    // Replaces whatever payload was given. The first two bytes stay zero while the rest is summed,
    // and the third makes the length odd.
    datagram.payload = {0, 0, 'z'};
    std::uint32_t sum = Sum16(datagram.source.address.octets().data(), 4);
    sum = Sum16(datagram.destination.address.octets().data(), 4, sum);
    sum += 17 + 2 * (8 + 3);  // the pseudo-header's length and the UDP length field
    sum += datagram.source.port + datagram.destination.port;
    sum = Sum16(datagram.payload.data(), datagram.payload.size(), sum);
    // The first payload word becomes the complement of the sum of everything else, so that the
    // whole folds to 0xFFFF and its complement is 0. For a rest of 0x1234 the word is 0xEDCB.
    const std::uint16_t missing = static_cast<std::uint16_t>(~Fold(sum));
    datagram.payload[0] = static_cast<std::uint8_t>(missing >> 8);
    datagram.payload[1] = static_cast<std::uint8_t>(missing);
    return datagram;
}

// The place of the WithZeroChecksum entry in ExampleDatagrams; the two must change together.
constexpr std::size_t ZeroChecksumIndex = 3;

// Each entry brings an edge of its own: plain text, an empty payload one microsecond later, time 0
// with port 0, a checksum that computes to 0, and the largest payload at a time whose seconds
// exceed a signed 32-bit number.
std::vector<Datagram> ExampleDatagrams() {
    Bytes largest(PcapngWriter::MaxPayloadSize);
    // The division keeps the pattern from repeating every 256 bytes, so a stretch moved by that
    // much would still show.
    for (std::size_t index = 0; index < largest.size(); ++index) {
        largest[index] = static_cast<std::uint8_t>(index * 7 + index / 251);
    }
    const Ipv4Endpoint local{Ipv4Address::Loopback(), 1000};
    return {
        {1700000000123456, true, {{192, 168, 1, 20}, 40001}, local, {'H', 'e', 'l', 'l', 'o'}},
        {1700000000123457, false, local, {{10, 0, 0, 7}, 65535}, {}},
        {0, true, {{255, 255, 255, 255}, 0}, local, {0x00, 0xFF, 0x80}},
        WithZeroChecksum({1700000001000000, false, local, {{172, 16, 0, 1}, 40002}, {}}),
        {4102444800999999, false, local, {{127, 0, 0, 2}, 40003}, largest},
    };
}

class PcapngWriterTest : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so it needs a string it may change.
        // directory_ is set only after it succeeded; after a failure it stays empty and TearDown
        // removes nothing.
        std::string pattern = (std::filesystem::temp_directory_path() / "wirelark-capture-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
    }
    void TearDown() override {
        if (!directory_.empty()) {
            std::filesystem::remove_all(directory_);
        }
    }

    // Writes the datagrams as a capture file and returns its path.
    std::filesystem::path WriteCapture(const std::vector<Datagram>& datagrams) {
        Bytes bytes;
        PcapngWriter::AppendFileHead(bytes, "Wirelark 1.0");
        // One writer serves the whole file, because the identification numbers and the interfaces
        // already described carry over from one datagram to the next.
        PcapngWriter writer;
        for (const Datagram& datagram : datagrams) {
            const CapturedDatagram captured{datagram.time,        datagram.inbound, datagram.source,
                                            datagram.destination, datagram.payload, datagram.interface};
            EXPECT_TRUE(writer.AppendDatagram(bytes, captured));
        }
        written_ = bytes;
        const auto path = directory_ / "capture.pcapng";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before any reader opens the path.
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    std::filesystem::path directory_;
    Bytes written_;
};

TEST_F(PcapngWriterTest, LibpcapReadsEveryDatagramWithItsHeadersPayloadAndTime) {
    const std::vector<Datagram> datagrams = ExampleDatagrams();
    const auto path = WriteCapture(datagrams);

    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* capture = pcap_open_offline(path.c_str(), error);
    ASSERT_NE(capture, nullptr) << error;
    // 228 is libpcap's DLT_IPV4: each packet starts at its IP header. The snapshot length of 65535
    // is the largest an IPv4 packet can be.
    EXPECT_EQ(pcap_datalink(capture), 228);
    EXPECT_EQ(pcap_snapshot(capture), 65535);

    std::size_t index = 0;
    pcap_pkthdr* header = nullptr;
    const std::uint8_t* packet = nullptr;
    while (pcap_next_ex(capture, &header, &packet) == 1) {
        // Stops before a surplus packet reads past the list; missing packets show in the count
        // after the loop.
        ASSERT_LT(index, datagrams.size());
        const Datagram& expected = datagrams[index];
        SCOPED_TRACE("datagram " + std::to_string(index));
        const std::size_t length = HeadersSize + expected.payload.size();
        ASSERT_EQ(header->caplen, length);
        EXPECT_EQ(header->len, length);
        EXPECT_EQ(header->ts.tv_sec, expected.time / 1000000);
        EXPECT_EQ(header->ts.tv_usec, expected.time % 1000000);

        const std::uint8_t* ip = packet;
        EXPECT_EQ(ip[0], 0x45);
        EXPECT_EQ(ip[2] << 8 | ip[3], static_cast<int>(length));
        EXPECT_EQ(ip[4] << 8 | ip[5], static_cast<int>(index));  // identification counts up
        EXPECT_EQ(ip[6] << 8 | ip[7], 0x4000);                   // Don't Fragment, no offset
        EXPECT_EQ(ip[8], 64);
        EXPECT_EQ(ip[9], 17);
        // A header summed together with its own correct checksum folds to 0xFFFF, so the field
        // needs no separate calculation.
        EXPECT_EQ(Fold(Sum16(ip, PcapngWriter::Ipv4HeaderSize)), 0xFFFF) << "IPv4 header checksum";
        EXPECT_EQ(Ipv4Address(ip[12], ip[13], ip[14], ip[15]), expected.source.address);
        EXPECT_EQ(Ipv4Address(ip[16], ip[17], ip[18], ip[19]), expected.destination.address);

        const std::uint8_t* udp = packet + PcapngWriter::Ipv4HeaderSize;
        EXPECT_EQ(udp[0] << 8 | udp[1], expected.source.port);
        EXPECT_EQ(udp[2] << 8 | udp[3], expected.destination.port);
        EXPECT_EQ(udp[4] << 8 | udp[5], static_cast<int>(8 + expected.payload.size()));
        EXPECT_EQ(udp[6] << 8 | udp[7], UdpChecksumFor(packet, length)) << "UDP checksum";
        // The literal proves that the example really reaches the zero case, which the comparison
        // above does not tell.
        if (index == ZeroChecksumIndex) {
            EXPECT_EQ(udp[6] << 8 | udp[7], 0xFFFF);
        }
        EXPECT_EQ(Bytes(packet + HeadersSize, packet + length), expected.payload);
        ++index;
    }
    EXPECT_EQ(index, datagrams.size());
    pcap_close(capture);
}

// libpcap does not tell the direction, so the blocks are walked here: every
// block's length stands at both ends and is a multiple of four, the section
// names the application, and each packet's flags give its direction.
TEST_F(PcapngWriterTest, BlocksAreFramedAndPacketFlagsGiveTheDirection) {
    const std::vector<Datagram> datagrams = ExampleDatagrams();
    WriteCapture(datagrams);
    const auto read32 = [&](std::size_t offset) {
        return ReadLittleEndian32(std::span(written_).subspan(offset).first<4>());
    };

    std::vector<std::uint32_t> types;
    std::vector<std::uint32_t> directions;
    std::string application;
    std::size_t offset = 0;
    while (offset < written_.size()) {
        // No block is shorter than 12 bytes: its type, its length and the length again at its end.
        ASSERT_LE(offset + 12, written_.size());
        const std::uint32_t type = read32(offset);
        const std::uint32_t length = read32(offset + 4);
        ASSERT_EQ(length % 4, 0u);
        ASSERT_LE(offset + length, written_.size());
        EXPECT_EQ(read32(offset + length - 4), length);
        types.push_back(type);
        // Options follow the fixed part of the block: 16 bytes in a section
        // header, the padded packet in a packet block.
        std::size_t option = 0;
        // 0x0A0D0D0A is a section header and 6 an enhanced packet block. For other types option
        // stays 0, which skips the walk through the options.
        if (type == 0x0A0D0D0A) {
            option = offset + 24;
        } else if (type == 6) {
            // The captured length stands at 20 and the packet itself at 28, padded to a multiple
            // of four: the 33 bytes of the "Hello" packet take 36, so its options begin at 64.
            option = offset + 28 + ((read32(offset + 20) + 3) & ~3u);
        }
        // The block's last four bytes are the repeated length and not an option.
        while (option != 0 && option + 4 <= offset + length - 4) {
            const std::uint16_t code = ReadLittleEndian16(std::span(written_).subspan(option).first<2>());
            const std::uint16_t size = ReadLittleEndian16(std::span(written_).subspan(option + 2).first<2>());
            if (code == 0) {
                break;
            }
            // In a packet block option 2 is the flags word; in a section header option 4 is the
            // application's name.
            if (type == 6 && code == 2) {
                ASSERT_EQ(size, 4);
                directions.push_back(read32(option + 4));
            }
            if (type == 0x0A0D0D0A && code == 4) {
                application.assign(written_.begin() + static_cast<std::ptrdiff_t>(option + 4),
                                   written_.begin() + static_cast<std::ptrdiff_t>(option + 4 + size));
            }
            // The stated size leaves out the padding: an option of 5 bytes moves on by 4 + 8.
            option += 4 + ((size + 3u) & ~3u);
        }
        offset += length;
    }
    EXPECT_EQ(offset, written_.size());
    // The file head brings the section header and one interface block, type 1. No example names an
    // interface, so only the five packets follow.
    EXPECT_EQ(types, (std::vector<std::uint32_t>{0x0A0D0D0A, 1, 6, 6, 6, 6, 6}));
    EXPECT_EQ(application, "Wirelark 1.0");
    ASSERT_EQ(directions.size(), datagrams.size());
    for (std::size_t index = 0; index < datagrams.size(); ++index) {
        // The whole flags word is compared, so no flag besides the direction may be set.
        EXPECT_EQ(directions[index], datagrams[index].inbound ? 1u : 2u) << "datagram " << index;
    }
}

TEST(PcapngWriter, RefusesWhatItCannotWriteAndAppendsNothing) {
    const Bytes tooLarge(PcapngWriter::MaxPayloadSize + 1, 0x55);
    const Bytes small{1, 2, 3};
    const Ipv4Endpoint local{Ipv4Address::Loopback(), 1000};
    PcapngWriter writer;
    // A byte already in the buffer shows that a refusal leaves earlier content alone and that a
    // success appends behind it.
    Bytes out{0xAB};
    EXPECT_FALSE(writer.AppendDatagram(out, {1, true, local, local, tooLarge}));
    EXPECT_FALSE(writer.AppendDatagram(out, {-1, true, local, local, small}));
    EXPECT_EQ(out, Bytes{0xAB});
    ASSERT_TRUE(writer.AppendDatagram(out, {1, true, local, local, small}));
    EXPECT_EQ(out.size(), 1 + PcapngWriter::DatagramBlockSize(small.size()));
}

// Collects what the command prints on its standard output. A command that could not start and one
// that printed nothing both give an empty string, so callers have to check how much they got.
std::string RunCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[65536];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, count);
    }
    pclose(pipe);
    return output;
}

std::string Hex(const Bytes& bytes) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += Digits[byte >> 4];
        text += Digits[byte & 0x0F];
    }
    return text;
}

TEST_F(PcapngWriterTest, TsharkDecodesEveryDatagramWithValidChecksumsAndNoExpertInfo) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tshark is not installed (scripts/setup.sh installs it)";
    }
    const std::vector<Datagram> datagrams = ExampleDatagrams();
    const auto path = WriteCapture(datagrams);
    // The ports carry no protocol, so each payload stays plain data. The
    // timeout bounds the run should tshark ever hang.
    const std::string output = RunCommand(
        "timeout 60 tshark -n -r '" + path.string() +
        "' -o ip.check_checksum:TRUE -o udp.check_checksum:TRUE -T fields -E separator=/t"
        " -e ip.src -e ip.dst -e udp.srcport -e udp.dstport -e udp.length -e data.data -e frame.time_epoch"
        " -e frame.packet_flags_direction -e ip.checksum.status -e udp.checksum.status -e _ws.expert 2>/dev/null");

    std::istringstream lines(output);
    std::string line;
    std::size_t index = 0;
    while (std::getline(lines, line)) {
        ASSERT_LT(index, datagrams.size()) << line;
        const Datagram& d = datagrams[index];
        char time[32];
        // tshark prints nine decimals while the file holds microseconds, hence the three zeros:
        // 1700000000123456 becomes 1700000000.123456000.
        std::snprintf(time, sizeof time, "%lld.%06lld000", static_cast<long long>(d.time / 1000000),
                      static_cast<long long>(d.time % 1000000));
        // The columns follow the order of the -e options. A checksum status of 1 means good, and
        // the line ends in a tab because the expert column must be empty.
        const std::string expected = d.source.address.ToDotted() + '\t' + d.destination.address.ToDotted() + '\t' +
                                     std::to_string(d.source.port) + '\t' + std::to_string(d.destination.port) + '\t' +
                                     std::to_string(8 + d.payload.size()) + '\t' + Hex(d.payload) + '\t' + time + '\t' +
                                     (d.inbound ? "0x00000001" : "0x00000002") + "\t1\t1\t";
        EXPECT_EQ(line, expected) << "datagram " << index;
        ++index;
    }
    EXPECT_EQ(index, datagrams.size());
}

// Each interface gets a block of its own, named, before its first packet,
// and each later packet of it refers to that block; a datagram of no
// interface stays on the file head's.
TEST_F(PcapngWriterTest, TsharkReadsTheInterfaceEachDatagramCameInOn) {
    if (std::system("command -v tshark >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tshark is not installed (scripts/setup.sh installs it)";
    }
    const Ipv4Endpoint sender{{10, 77, 1, 2}, 5000};
    const Ipv4Endpoint group{{239, 7, 7, 7}, 4000};
    // Interfaces are numbered by their blocks' order in the file: the head's is 0, wla 1 and wlb
    // 2. The second wla datagram comes after wlb to show that its first block is used again.
    const std::vector<Datagram> datagrams = {
        {1, true, sender, group, {1}, "wla"},
        {2, false, group, sender, {2}},
        {3, true, sender, group, {3}, "wlb"},
        {4, true, sender, group, {4}, "wla"},
    };
    const auto path = WriteCapture(datagrams);
    const std::string output = RunCommand("timeout 60 tshark -n -r '" + path.string() +
                                          "' -T fields -E separator=/t -e frame.interface_id -e frame.interface_name"
                                          " -e udp.payload 2>/dev/null");
    // tshark's word for a block without a name is its own.
    EXPECT_THAT(output, testing::MatchesRegex("1\twla\t01\n0\t[^\t]*\t02\n2\twlb\t03\n1\twla\t04\n"));
    // The head's block and one for each of the two interfaces.
    std::size_t interfaceBlocks = 0;
    for (std::size_t offset = 0; offset + 8 <= written_.size();) {
        // Both numbers are put together low byte first. The top byte is widened before the shift,
        // since as an int it could reach the sign bit.
        const std::uint32_t type = written_[offset] | (written_[offset + 1] << 8) | (written_[offset + 2] << 16) |
                                   (std::uint32_t{written_[offset + 3]} << 24);
        const std::uint32_t length = written_[offset + 4] | (written_[offset + 5] << 8) | (written_[offset + 6] << 16) |
                                     (std::uint32_t{written_[offset + 7]} << 24);
        interfaceBlocks += type == 1 ? 1 : 0;
        // A length of 0 would keep the loop at the same offset forever.
        ASSERT_GE(length, 12U);
        offset += length;
    }
    EXPECT_EQ(interfaceBlocks, 3U);
}

}  // namespace
