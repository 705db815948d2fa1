/*
 * Checks the byte layout of discovery queries and replies by building datagrams, parsing them and
 * comparing the results with values written out by hand. Replies come from ReplyWithTexts, which
 * lays out the bytes itself and so does not depend on BuildReply, or from BuildReply for round
 * trips. ParseReply yields nothing for a rejected datagram and otherwise a fixed-size block, a
 * name and an application; the block is then read through functions such as DeviceKey and
 * AnsweredDirectly. No test leaves state for another.
 */
#include "core/discovery/WireFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using namespace WireFormat;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes ToBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// A reply whose block bytes are all nonzero and distinct from their
// neighbours, followed by the given text bytes.
Bytes ReplyWithTexts(std::string_view texts) {
    // The magic and one more byte come before the block, so with BlockSize 148 the fixed part is 5
    // + 148 = 153 bytes, the FixedReplySize that ParseReply demands.
    Bytes datagram = ToBytes("CORV");
    datagram.push_back(0);
    for (std::size_t index = 0; index < BlockSize; ++index) {
        datagram.push_back(static_cast<std::uint8_t>(1 + index % 250));
    }
    // The first four block bytes are its length, highest byte first. The length counts these four
    // bytes too, so 0, 0, 0, 148 declares the whole block.
    datagram[BlockOffset + 0] = 0;
    datagram[BlockOffset + 1] = 0;
    datagram[BlockOffset + 2] = 0;
    datagram[BlockOffset + 3] = static_cast<std::uint8_t>(BlockSize);
    const Bytes text = ToBytes(texts);
    datagram.insert(datagram.end(), text.begin(), text.end());
    return datagram;
}

// Leaves the datagram's real size alone, so the two can disagree: 4000 is written as 0x00, 0x00,
// 0x0F, 0xA0.
void SetBlockLength(Bytes& datagram, std::uint32_t length) {
    datagram[BlockOffset + 0] = static_cast<std::uint8_t>(length >> 24);
    datagram[BlockOffset + 1] = static_cast<std::uint8_t>(length >> 16);
    datagram[BlockOffset + 2] = static_cast<std::uint8_t>(length >> 8);
    datagram[BlockOffset + 3] = static_cast<std::uint8_t>(length);
}

// The offset counts from the start of the block, not of the datagram, and the block must have four
// bytes from there on.
void PutAddress(ReplyBlock& block, std::size_t offset, Ipv4Address address) {
    const auto octets = address.octets();
    std::copy(octets.begin(), octets.end(), block.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

TEST(WireFormat, DiscoveryQueryIsVaneRAndZeros) {
    const auto query = BuildDiscoveryQuery();
    Bytes expected = ToBytes("VANER");
    // "VANER" takes 5 bytes and 148 zeros fill the query up to 153, the size of a reply's fixed
    // part.
    expected.resize(153, 0);
    EXPECT_EQ(Bytes(query.begin(), query.end()), expected);
}

TEST(WireFormat, KnownDevicesQueryForNoEntriesIsTenBytes) {
    EXPECT_EQ(BuildKnownDevicesQuery({}), (Bytes{'V', 'A', 'N', '2', 86, 0, 0, 0, 0, 0}));
}

// An entry is the last two bytes of a MAC, the first of them with its top bit inverted for an
// indirect answer: 0x12 ^ 0x80 = 0x92 and 0x92 ^ 0x80 = 0x12. An entry alone therefore does not
// tell which was meant; the MAC is needed too.
TEST(WireFormat, KnownEntryFlipsTheTopBitOnlyWhenNotAnsweredDirectly) {
    struct Case {
        std::uint8_t fifth;
        std::uint8_t sixth;
        bool direct;
        KnownEntry expected;
    };
    const Case cases[] = {
        {0x12, 0x34, true, {0x12, 0x34}},
        {0x12, 0x34, false, {0x92, 0x34}},
        {0x92, 0x34, false, {0x12, 0x34}},  // flipped, not set
        {0x92, 0xB4, true, {0x92, 0xB4}},   // the last byte is never touched
    };
    for (const Case& c : cases) {
        const KeyBytes mac{0xAA, 0xBB, 0xCC, 0xDD, c.fifth, c.sixth};
        EXPECT_EQ(MakeKnownEntry(mac, c.direct), c.expected) << int(c.fifth) << " direct " << c.direct;
    }
}

TEST(WireFormat, KnownDevicesQueryListsEntriesThenFiveZeros) {
    const KnownEntry entries[] = {{0x12, 0x34}, {0x00, 0x00}, {0x92, 0x01}};
    EXPECT_EQ(BuildKnownDevicesQuery(entries),
              (Bytes{'V', 'A', 'N', '2', 86, 0x12, 0x34, 0x00, 0x00, 0x92, 0x01, 0, 0, 0, 0, 0}));
}

// The cut keeps the query at 5 + 749 * 2 + 5 = 1508 bytes; entries past the limit are dropped from
// the end without an error.
TEST(WireFormat, KnownDevicesQueryKeepsTheFirst749Entries) {
    std::vector<KnownEntry> entries;
    for (int index = 0; index < 800; ++index) {
        entries.push_back({static_cast<std::uint8_t>(index >> 8), static_cast<std::uint8_t>(index)});
    }
    const Bytes query = BuildKnownDevicesQuery(entries);
    ASSERT_EQ(query.size(), 1508u);
    const auto parsed = ParseKnownDevicesQuery(query);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, std::vector<KnownEntry>(entries.begin(), entries.begin() + 749));
    EXPECT_TRUE(std::all_of(query.end() - 5, query.end(), [](std::uint8_t byte) { return byte == 0; }));
}

TEST(WireFormat, KnownDevicesQueryParsingChecksMagicKindAndLength) {
    // A query without entries is valid and gives an empty list, which differs from the empty
    // optional a rejected datagram gives.
    EXPECT_EQ(ParseKnownDevicesQuery(BuildKnownDevicesQuery({})), std::vector<KnownEntry>{});
    // Between the five bytes in front and the five zeros there must be whole two-byte entries, so
    // 10 bytes pass and 9 or 11 do not.
    const std::vector<Bytes> rejected = {
        {},
        {'V', 'A', 'N', '2', 86, 0, 0, 0, 0},        // one byte short
        {'V', 'A', 'N', '2', 86, 1, 0, 0, 0, 0, 0},  // half an entry
        {'V', 'A', 'N', '2', 82, 0, 0, 0, 0, 0},     // wrong kind
        {'V', 'A', 'N', 'E', 86, 0, 0, 0, 0, 0},     // wrong magic
    };
    for (const Bytes& datagram : rejected) {
        EXPECT_FALSE(ParseKnownDevicesQuery(datagram)) << datagram.size();
    }
    const auto query = BuildDiscoveryQuery();
    EXPECT_TRUE(IsDiscoveryQuery(query));
    EXPECT_FALSE(IsDiscoveryQuery(BuildKnownDevicesQuery({})));
    EXPECT_FALSE(IsDiscoveryQuery(Bytes{'V', 'A', 'N', 'E'}));
}

struct TextCase {
    const char* title;
    std::string texts;  // the bytes after the fixed part
    std::string name;
    std::string application;
};

class ReplyTexts : public testing::TestWithParam<TextCase> {};

// The name ends at the first zero or at the datagram's end and is cut to 79 characters. An
// application counts only if at least two bytes follow that zero; it runs to its own zero or the
// end, is cut to 199 characters and gets a colon in front, while exactly "Unknown" gives an empty
// string.
TEST_P(ReplyTexts, NameAndApplicationFollowTheZeroByteRules) {
    const Bytes datagram = ReplyWithTexts(GetParam().texts);
    const auto reply = ParseReply(datagram);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->name, GetParam().name);
    EXPECT_EQ(reply->application, GetParam().application);
}

using namespace std::string_literals;

// The s suffix keeps the zeros inside a literal, which would otherwise end at the first one. In
// LongNameCutAt79 the application is still found because parsing goes on from the real zero after
// 100 characters, not from the cut at 79. The titles become test names, so they must be unique.
INSTANTIATE_TEST_SUITE_P(
    WireFormat, ReplyTexts,
    testing::Values(
        TextCase{"ExactlyTheFixedPart", "", "", ""}, TextCase{"NameAndApplication", "Board\0App\0"s, "Board", ":App"},
        TextCase{"OneByteAfterTheZero", "Board\0X"s, "Board", ""},
        TextCase{"ZeroAfterTheZero", "Board\0\0"s, "Board", ""},
        TextCase{"TwoBytesAfterTheZero", "Board\0AB"s, "Board", ":AB"},
        TextCase{"EmptyApplicationText", "Board\0\0\0"s, "Board", ":"},
        TextCase{"UnknownIsNone", "Board\0Unknown\0"s, "Board", ""},
        TextCase{"UnknownWithoutItsZero", "Board\0Unknown"s, "Board", ""},
        TextCase{"UnknownInLowerCaseStays", "Board\0unknown\0"s, "Board", ":unknown"},
        TextCase{"LongerThanUnknownStays", "Board\0Unknown2\0"s, "Board", ":Unknown2"},
        TextCase{"NoNameButApplication", "\0App\0"s, "", ":App"},
        TextCase{"LongNameCutAt79", std::string(100, 'n') + "\0App\0"s, std::string(79, 'n'), ":App"},
        TextCase{"NameWithoutZero", "Board", "Board", ""},
        TextCase{"LongNameWithoutZero", std::string(100, 'n'), std::string(79, 'n'), ""},
        TextCase{"LongApplicationCutAt199", "B\0"s + std::string(250, 'a') + "\0"s, "B", ":" + std::string(199, 'a')},
        TextCase{"ApplicationWithoutZero", "B\0"s + std::string(300, 'a'), "B", ":" + std::string(199, 'a')},
        TextCase{"BytesAfterTheApplicationIgnored", "B\0App\0More\0"s, "B", ":App"}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.title); });

TEST(WireFormat, DatagramsWithoutCorvAreIgnored) {
    Bytes wrongMagic = ReplyWithTexts("Board\0App\0"s);
    // Four bytes are copied whatever they hold, so the zero that begins the last magic goes in
    // like the others.
    for (const char* magic : {"CORW", "corv", "VANE", "\0ORV"}) {
        std::copy_n(magic, 4, wrongMagic.begin());
        EXPECT_FALSE(ParseReply(wrongMagic)) << magic;
    }
    const Bytes magic = ToBytes("CORVX");
    for (std::size_t length = 0; length <= magic.size(); ++length) {
        EXPECT_FALSE(ParseReply(Bytes(magic.begin(), magic.begin() + static_cast<std::ptrdiff_t>(length)))) << length;
    }
}

TEST(WireFormat, RepliesShorterThanTheFixedPartAreIgnored) {
    const Bytes whole = ReplyWithTexts("");
    ASSERT_TRUE(ParseReply(whole));
    // Exact-size copies, so that a sanitizer build catches any read past them.
    for (std::size_t length = 0; length < FixedReplySize; ++length) {
        const Bytes truncated(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        EXPECT_FALSE(ParseReply(truncated)) << length;
    }
}

// ParseReply keeps the smaller of the declared length and 148 bytes and leaves the rest of the
// block zero. A declared 10 keeps 0, 0, 0, 10, 5, 6, 7, 8, 9, 10, followed by 138 zeros.
TEST(WireFormat, BlockLengthDecidesHowManyBlockBytesAreKept) {
    struct Case {
        std::uint32_t blockLength;
        std::size_t kept;
    };
    // The length is unsigned: 0xFFFFFFFF and 0x80000094 would be negative as signed numbers, yet
    // they count as more than 148.
    const Case cases[] = {
        {148, 148}, {149, 148}, {1000, 148}, {0xFFFFFFFF, 148}, {0x80000094, 148}, {147, 147}, {10, 10},
        {4, 4},     {2, 2},     {0, 0},
    };
    for (const Case& c : cases) {
        Bytes datagram = ReplyWithTexts("Board\0App\0"s);
        SetBlockLength(datagram, c.blockLength);
        const auto reply = ParseReply(datagram);
        ASSERT_TRUE(reply) << c.blockLength;
        ReplyBlock expected{};
        std::copy_n(datagram.begin() + BlockOffset, c.kept, expected.begin());
        EXPECT_EQ(reply->block, expected) << c.blockLength;
        // The texts start after the fixed part whatever BlockLength says.
        EXPECT_EQ(reply->name, "Board") << c.blockLength;
        EXPECT_EQ(reply->application, ":App") << c.blockLength;
    }
}

// No text follows the block here, so copying the declared 4000 bytes, or even one past 148, would
// read outside the datagram.
TEST(WireFormat, BlockLengthPastTheEndTakesWhatTheDatagramHolds) {
    Bytes datagram = ReplyWithTexts("");
    SetBlockLength(datagram, 4000);
    ASSERT_EQ(datagram.size(), FixedReplySize);
    const auto reply = ParseReply(datagram);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(std::equal(reply->block.begin(), reply->block.end(), datagram.begin() + BlockOffset));
}

// The cut moves through the name, its zero, the application and its zero, 312 text bytes in all.
// With 50 text bytes the name is 50 characters, and from 79 on it stays at 79.
TEST(WireFormat, EveryPrefixOfAReplyParsesWithinBounds) {
    const Bytes whole = ReplyWithTexts(std::string(90, 'n') + "\0"s + std::string(220, 'a') + "\0"s);
    for (std::size_t length = FixedReplySize; length <= whole.size(); ++length) {
        const Bytes prefix(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length));
        const auto reply = ParseReply(prefix);
        ASSERT_TRUE(reply) << length;
        EXPECT_EQ(reply->name, std::string(std::min<std::size_t>(length - FixedReplySize, 79), 'n')) << length;
        EXPECT_LE(reply->application.size(), 200u) << length;
    }
}

TEST(WireFormat, RandomDatagramsStayWithinTheirBytes) {
    std::mt19937 random(4);
    for (int round = 0; round < 2000; ++round) {
        Bytes datagram(random() % 700);
        // Values 0 to 3 make zeros frequent, so the texts end at many places. These values can
        // never form the magic, which is why every second round writes it in.
        std::generate(datagram.begin(), datagram.end(), [&] { return static_cast<std::uint8_t>(random() % 4); });
        if (datagram.size() >= 4 && round % 2 == 0) {
            std::copy_n("CORV", 4, datagram.begin());
        }
        if (const auto reply = ParseReply(datagram)) {
            EXPECT_GE(datagram.size(), FixedReplySize);
            EXPECT_LE(reply->name.size(), MaxNameLength);
            EXPECT_LE(reply->application.size(), MaxApplicationLength + 1);
        }
    }
}

// One nonzero byte anywhere makes the device id the key, be it the first or the last; only six
// zeros select the MAC.
TEST(WireFormat, DeviceKeyFallsBackToTheInterfaceMac) {
    struct Case {
        KeyBytes deviceId;
        KeyBytes expected;
    };
    const KeyBytes mac{0x00, 0x20, 0x4A, 0x01, 0x02, 0x03};
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0}, mac},
        {{0, 0, 0, 0, 0, 1}, {0, 0, 0, 0, 0, 1}},
        {{0x80, 0, 0, 0, 0, 0}, {0x80, 0, 0, 0, 0, 0}},
        {{9, 8, 7, 6, 5, 4}, {9, 8, 7, 6, 5, 4}},
    };
    for (const Case& c : cases) {
        ReplyFields fields;
        fields.deviceId = c.deviceId;
        fields.interfaceMac = mac;
        const auto reply = ParseReply(BuildReply(fields));
        ASSERT_TRUE(reply);
        EXPECT_EQ(DeviceKey(reply->block), c.expected);
    }
}

// The sender matters only when the marker byte is 0xAA: then it must equal the configured or the
// current address. With 0 or 0xAB there, the answer is true even for a stranger, although the
// block holds a current address.
TEST(WireFormat, AnsweredDirectlyComparesTheSenderWithBothAddresses) {
    const Ipv4Address configured = Ipv4Address(192, 168, 1, 20);
    const Ipv4Address current = Ipv4Address(10, 0, 0, 7);
    const Ipv4Address elsewhere = Ipv4Address(172, 16, 0, 1);

    ReplyBlock withoutMarker{};
    PutAddress(withoutMarker, ConfiguredAddressOffset, configured);
    PutAddress(withoutMarker, CurrentAddressOffset, current);
    ReplyBlock otherMarker = withoutMarker;
    otherMarker[CurrentAddressMarkerOffset] = 0xAB;
    ReplyBlock withMarker = withoutMarker;
    withMarker[CurrentAddressMarkerOffset] = 0xAA;

    struct Case {
        const ReplyBlock* block;
        Ipv4Address sender;
        bool expected;
    };
    const Case cases[] = {
        {&withoutMarker, elsewhere, true},   {&withoutMarker, Ipv4Address(), true}, {&otherMarker, elsewhere, true},
        {&withMarker, current, true},        {&withMarker, configured, true},       {&withMarker, elsewhere, false},
        {&withMarker, Ipv4Address(), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnsweredDirectly(*c.block, c.sender), c.expected) << c.sender.ToDotted();
    }
}

// Kind 4 gives 4 % 3 = 1, WiFi, and 255 gives 0, Ethernet, so the largest kind byte has a name
// too.
TEST(WireFormat, InterfaceNameIsTheKindModuloThree) {
    const std::pair<std::uint8_t, std::string_view> cases[] = {
        {0, "Ethernet"}, {1, "WiFi"}, {2, "Ethernet2"}, {3, "Ethernet"}, {4, "WiFi"}, {255, "Ethernet"},
    };
    for (const auto& [kind, name] : cases) {
        EXPECT_EQ(InterfaceName(kind), name) << int(kind);
    }
}

TEST(WireFormat, BuiltReplyReadsBackFieldByField) {
    ReplyFields fields;
    fields.deviceId = {0x00, 0x20, 0x4A, 0x10, 0x00, 0x01};
    fields.interfaceMac = {0x00, 0x20, 0x4A, 0x01, 0x12, 0x34};
    fields.interfaceKind = 4;
    fields.configuredAddress = Ipv4Address(192, 168, 1, 20);
    fields.currentAddress = Ipv4Address(10, 0, 0, 7);
    fields.name = "Board";
    fields.application = "Terminal 1.2";

    const Bytes datagram = BuildReply(fields);
    // The texts go out with their zeros: the name takes 5 + 1 bytes and the application 12 + 1.
    // The colon seen below is added in parsing.
    EXPECT_EQ(datagram.size(), FixedReplySize + 6 + 13);
    const auto reply = ParseReply(datagram);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->name, "Board");
    EXPECT_EQ(reply->application, ":Terminal 1.2");
    EXPECT_EQ(reply->block[BlockLengthOffset + 3], 148);
    EXPECT_EQ(DeviceId(reply->block), fields.deviceId);
    EXPECT_EQ(InterfaceMac(reply->block), fields.interfaceMac);
    EXPECT_EQ(InterfaceKind(reply->block), 4);
    EXPECT_EQ(ConfiguredAddress(reply->block), fields.configuredAddress);
    EXPECT_TRUE(HasCurrentAddress(reply->block));
    EXPECT_EQ(CurrentAddress(reply->block), *fields.currentAddress);
    EXPECT_EQ(CurrentAddress(reply->block).octets(), (std::array<std::uint8_t, 4>{10, 0, 0, 7}));

    // Without a current address the block says that it has none, and an empty application reads
    // back as empty, not as a lone colon.
    fields.currentAddress.reset();
    fields.application.clear();
    const auto plain = ParseReply(BuildReply(fields));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(HasCurrentAddress(plain->block));
    EXPECT_EQ(plain->application, "");
}

namespace {

TEST(LoopbackRule, RelayedDatagramsGiveUpTheirLastFourBytesAsTheSender) {
    const Ipv4Address loopback = Ipv4Address(127, 0, 0, 1);
    const Bytes relayed = {'C', 'O', 'R', 'V', 192, 168, 1, 20};
    const auto fromRelay = ApplyLoopbackRule(relayed, loopback);
    ASSERT_TRUE(fromRelay.has_value());
    EXPECT_EQ(fromRelay->sender, Ipv4Address(192, 168, 1, 20));
    EXPECT_EQ(Bytes(fromRelay->bytes.begin(), fromRelay->bytes.end()), (Bytes{'C', 'O', 'R', 'V'}));

    // Any other sender passes whole, however the datagram ends.
    const auto direct = ApplyLoopbackRule(relayed, Ipv4Address(127, 0, 0, 2));
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(direct->bytes.size(), relayed.size());
    EXPECT_EQ(direct->sender, Ipv4Address(127, 0, 0, 2));

    // From the relay, fewer than four bytes carry no sender; exactly four
    // leave an empty datagram.
    for (std::size_t size = 0; size < 4; ++size) {
        EXPECT_FALSE(ApplyLoopbackRule(std::span(relayed.data(), size), loopback).has_value()) << size;
    }
    const auto bare = ApplyLoopbackRule(std::span(relayed.data() + 4, 4), loopback);
    ASSERT_TRUE(bare.has_value());
    EXPECT_TRUE(bare->bytes.empty());
}

}  // namespace
