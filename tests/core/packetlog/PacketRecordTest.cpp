/*
 * Pins down how a PacketRecord turns a payload, peer, local port and direction into hex or plain
 * text, with or without boundary lines, byte for byte. Most tests build a record through Record
 * and pass it to Render, which asks RenderedSize for the exact length, renders into a guarded
 * buffer and returns the text for comparison. EstimateSize is checked apart from that, because it
 * ignores hiding and can differ from the rendered length. The last test compares truncated output
 * with the whole rendering.
 */
#include "core/packetlog/PacketRecord.h"

#include "core/base/Bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr DisplayFormat Hex = DisplayFormat::HexAscii;
constexpr DisplayFormat HexBoundary = DisplayFormat::HexAsciiWithBoundary;
constexpr DisplayFormat Plain = DisplayFormat::PlainText;
constexpr DisplayFormat PlainBoundary = DisplayFormat::PlainTextWithBoundary;

// The address must be valid dotted text, since the parse result is dereferenced without a check.
// The defaults match the address and ports spelled out in RxStartLine and RxEndLine, so changing
// one means changing the others.
PacketRecord Record(const std::string& payload, Direction direction = Rx, std::int32_t localPort = 1000,
                    const char* address = "10.0.0.7", std::uint16_t port = 5000) {
    const Ipv4Endpoint peer{*Ipv4Address::ParseDotted(address), port};
    return PacketRecord(AsBytes(payload), peer, localPort, direction);
}

// Renders into a buffer with guard bytes behind the exact size, so a write
// past what RenderedSize promises shows up.
std::string Render(const PacketRecord& record, DisplayFormat format, bool hide = false) {
    const std::int32_t size = record.RenderedSize(format, hide);
    std::vector<char> buffer(static_cast<std::size_t>(size) + 64, '#');
    const std::int32_t written = record.Render(buffer.data(), format, hide);
    // EXPECT rather than ASSERT, because the fatal macros return without a value and so can't be
    // used in a function that returns a string.
    EXPECT_EQ(written, size);
    for (std::size_t i = static_cast<std::size_t>(size); i < buffer.size(); ++i) {
        EXPECT_EQ(buffer[i], '#') << "written past the rendering at " << i;
    }
    return std::string(buffer.data(), static_cast<std::size_t>(written));
}

// The hex column is 48 characters wide, three per byte for 16 bytes: five bytes take 15, so 33
// spaces follow. After the colon the text column is 16 wide, here 5 + 11. With the line break a
// line is 48 + 1 + 16 + 2 = 67 characters, however few bytes it holds.
const std::string HiLine = "48 69 21 0D 0A " + std::string(33, ' ') + ":Hi!.." + std::string(11, ' ') + "\r\n";
const std::string RxStartLine = "---Start of Rx Packet IP=10.0.0.7 Local Port = 1000 Remote Port= 5000-----\r\n";
// The fourth dash and the second space after Rx make up for "End" being two letters shorter than
// "Start", which keeps the IP columns aligned.
const std::string RxEndLine = "----End of Rx  Packet IP=10.0.0.7 Local Port = 1000 Remote Port= 5000-----\r\n";

TEST(PacketRecord, KeepsACopyOfItsInputsWithAZeroBehindThePayload) {
    std::string payload = "abc";
    Ipv4Endpoint peer{{192, 168, 1, 20}, 24817};
    PacketRecord record(AsBytes(payload), peer, 70000, Tx);
    // Changing both inputs after construction shows that the record holds its own copies and
    // doesn't refer to the caller's storage.
    payload[0] = 'X';
    peer.port = 0;
    EXPECT_EQ(AsText(record.payload()), "abc");
    // Index 3 is one past the three payload bytes: the terminating zero is stored but not counted
    // in the payload's size.
    EXPECT_EQ(record.payload().data()[3], 0);
    EXPECT_EQ(record.peer(), (Ipv4Endpoint{{192, 168, 1, 20}, 24817}));
    EXPECT_EQ(record.localPort(), 70000);
    EXPECT_EQ(record.direction(), Tx);
}

// The estimate is a separate field because it isn't always the length of the expected text: with
// boundary lines this payload renders to 67 + 2 * 76 = 219 characters, while the estimate is 67 +
// 142 = 209.
struct WorkedExample {
    DisplayFormat format;
    std::string expected;
    std::int32_t estimate;
};

class HiExample : public testing::TestWithParam<WorkedExample> {};

TEST_P(HiExample, RendersByteForByte) {
    const PacketRecord record = Record("Hi!\r\n");
    EXPECT_EQ(Render(record, GetParam().format), GetParam().expected);
    EXPECT_EQ(record.EstimateSize(GetParam().format), GetParam().estimate);
}

// Format values outside the four known ones, negative ones included, render nothing, yet their
// estimate is that of hex with boundaries.
INSTANTIATE_TEST_SUITE_P(AllFormats, HiExample,
                         testing::Values(WorkedExample{Hex, HiLine, 67},
                                         WorkedExample{HexBoundary, RxStartLine + HiLine + RxEndLine, 209},
                                         WorkedExample{Plain, "Hi!\r\n", 5},
                                         WorkedExample{PlainBoundary, RxStartLine + "Hi!\r\n" + RxEndLine, 147},
                                         WorkedExample{DisplayFormat{4}, "", 209},
                                         WorkedExample{DisplayFormat{255}, "", 209},
                                         WorkedExample{DisplayFormat{-1}, "", 209}));

TEST(PacketRecord, BoundaryLinesAreSeventySixCharactersInTheExample) {
    EXPECT_EQ(RxStartLine.size(), 76u);
    EXPECT_EQ(RxEndLine.size(), 76u);
    EXPECT_EQ(Render(Record("Hi!\r\n"), HexBoundary).size(), 219u);
    EXPECT_EQ(Render(Record("Hi!\r\n"), PlainBoundary).size(), 157u);
}

TEST(PacketRecord, SeventeenBytesGiveAFullAndAPartialLine) {
    std::string payload;
    // Both ends are included, so this gives 0x4E - 0x3E + 1 = 17 bytes, one more than a line
    // holds. The leftover byte still takes a full 67 character line, hence the estimate of 134.
    for (char c = 0x3E; c <= 0x4E; ++c) {
        payload += c;
    }
    const std::string expected =
        "3E 3F 40 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D :>?@ABCDEFGHIJKLM\r\n"
        "4E " +
        std::string(45, ' ') + ":N" + std::string(15, ' ') + "\r\n";
    const PacketRecord record = Record(payload);
    EXPECT_EQ(Render(record, Hex), expected);
    EXPECT_EQ(record.EstimateSize(Hex), 134);
}

// An exact multiple of 16 must not start an empty second line.
TEST(PacketRecord, SixteenBytesGiveOneFullLine) {
    const PacketRecord record = Record("0123456789abcdef");
    EXPECT_EQ(Render(record, Hex), "30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 :0123456789abcdef\r\n");
    EXPECT_EQ(record.EstimateSize(Hex), 67);
}

TEST(PacketRecord, ShowsDelAsItselfAndOtherControlAndHighBytesAsDots) {
    // The explicit length is needed because the payload starts with a zero byte, at which a plain
    // C string would end.
    const PacketRecord record = Record(std::string("\x00\x41\x7F\x80\xFF\x0A", 6));
    EXPECT_EQ(Render(record, Hex),
              "00 41 7F 80 FF 0A " + std::string(30, ' ') + ":.A\x7F..." + std::string(10, ' ') + "\r\n");
    // Plain text replaces just the zero byte here; the high bytes and the line feed, dots in the
    // hex view's text column, pass through unchanged.
    EXPECT_EQ(Render(record, Plain), std::string(".A\x7F\x80\xFF\x0A", 6));
}

TEST(PacketRecord, TransmittedBoundaryLinesAlignWithReceivedOnes) {
    const PacketRecord record = Record("x", Tx, 1000, "192.168.1.20", 24817);
    // No line break is added after the payload, so the end line follows the "x" directly.
    EXPECT_EQ(Render(record, PlainBoundary),
              "---Start of Tx Packet IP=192.168.1.20 Local Port = 1000 Remote Port= 24817-----\r\nx"
              "---End of Tx   Packet IP=192.168.1.20 Local Port = 1000 Remote Port= 24817-----\r\n");
}

TEST(PacketRecord, HiddenTransmittedRecordRendersNothingButKeepsItsEstimate) {
    const PacketRecord sent = Record("Hi!\r\n", Tx);
    const PacketRecord received = Record("Hi!\r\n", Rx);
    // Index 4 is not a known format, so hiding is also checked where nothing would be rendered
    // anyway. The received record shows that the hide flag affects transmitted records alone.
    for (int index = 0; index <= 4; ++index) {
        const auto format = static_cast<DisplayFormat>(index);
        EXPECT_EQ(Render(sent, format, true), "") << index;
        EXPECT_EQ(sent.RenderedSize(format, true), 0) << index;
        EXPECT_EQ(sent.EstimateSize(format), received.EstimateSize(format)) << index;
        EXPECT_EQ(Render(received, format, true), Render(received, format, false)) << index;
    }
}

TEST(PacketRecord, PortsPrintAsStoredLocalAndUnsignedRemote) {
    EXPECT_EQ(Render(Record("", Rx, 70000, "255.255.255.255", 65535), PlainBoundary),
              "---Start of Rx Packet IP=255.255.255.255 Local Port = 70000 Remote Port= 65535-----\r\n"
              "----End of Rx  Packet IP=255.255.255.255 Local Port = 70000 Remote Port= 65535-----\r\n");
    // The local port is a signed 32-bit value and prints its minus sign, while the remote port is
    // limited to 16 unsigned bits.
    EXPECT_EQ(Render(Record("", Rx, -5, "0.0.0.0", 0), HexBoundary),
              "---Start of Rx Packet IP=0.0.0.0 Local Port = -5 Remote Port= 0-----\r\n"
              "----End of Rx  Packet IP=0.0.0.0 Local Port = -5 Remote Port= 0-----\r\n");
}

TEST(PacketRecord, EmptyPayloadGivesOnlyBoundaryLines) {
    const PacketRecord record = Record("");
    EXPECT_EQ(Render(record, Hex), "");
    EXPECT_EQ(Render(record, Plain), "");
    EXPECT_EQ(Render(record, HexBoundary), RxStartLine + RxEndLine);
    EXPECT_EQ(Render(record, PlainBoundary), RxStartLine + RxEndLine);
    // An empty payload is still estimated as one full hex line although it renders to nothing,
    // which is why the length sweep in the next test starts at 1.
    EXPECT_EQ(record.EstimateSize(Hex), 67);
}

TEST(PacketRecord, EstimateMatchesRenderingForUnframedFormats) {
    std::string payload;
    for (int length = 1; length <= 2048; ++length) {
        // The payload grows by one byte per round, so every fill of a partial line occurs, up to
        // 128 full lines. The factor 37 is odd, so the bytes run through all 256 values.
        payload += static_cast<char>(length * 37);
        const PacketRecord record = Record(payload);
        ASSERT_EQ(record.EstimateSize(Hex), static_cast<std::int32_t>(Render(record, Hex).size())) << length;
        ASSERT_EQ(record.EstimateSize(Plain), static_cast<std::int32_t>(Render(record, Plain).size())) << length;
        ASSERT_EQ(record.EstimateSize(HexBoundary), record.EstimateSize(Hex) + 142);
        ASSERT_EQ(record.EstimateSize(PlainBoundary), length + 142);
    }
}

TEST(PacketRecord, TruncatedRenderingIsTheHeadOfTheWholeForEveryRoom) {
    // Zero bytes too, which plain text shows as dots.
    std::string payload;
    for (int index = 0; index < 37; ++index) {
        payload += static_cast<char>(index * 7);
    }
    // The ports and address print at their widest, 11, 5 and 15 characters, making the boundary
    // lines as long as they get. The 37 payload bytes give two full hex lines and one of five
    // bytes, so cuts fall in each kind of line.
    const PacketRecord record = Record(payload, Tx, -2000000000, "255.255.255.255", 65535);
    for (const DisplayFormat format : {Hex, HexBoundary, Plain, PlainBoundary}) {
        const std::string whole = Render(record, format);
        // Room stays below the full length, so each call has to cut and must fill its room
        // exactly; room 0 must write nothing.
        for (std::int32_t room = 0; room < static_cast<std::int32_t>(whole.size()); ++room) {
            std::vector<char> buffer(static_cast<std::size_t>(room) + 8, '#');
            ASSERT_EQ(record.RenderTruncated(buffer.data(), room, format, false), room);
            ASSERT_EQ(std::string(buffer.data(), static_cast<std::size_t>(room)),
                      whole.substr(0, static_cast<std::size_t>(room)))
                << room;
            ASSERT_EQ(buffer[static_cast<std::size_t>(room)], '#') << room;
        }
    }
}

}  // namespace
