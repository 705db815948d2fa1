/*
 * Checks DeviceRecord on its own, without a list or tree: the address, label and state image it
 * derives, the comparison of keys, what Update leaves alone, and the release of long chains.
 * Blocks are mostly made by encoding ReplyFields and parsing the result, so they have the form
 * that real replies produce. Links between records are set by hand, because a record's position as
 * top-level, child or parent decides which label it shows.
 */
#include "core/discovery/DeviceRecord.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

using namespace WireFormat;

namespace {

// Selects the links the test sets up: none, a parent pointer, or two children.
enum class Place { TopLevel, Child, Parent };

struct RecordCase {
    const char* title;
    Place place;
    std::uint8_t kind;
    Ipv4Address configured;
    // Absent and zero are different cases. Without a current address the record counts as direct
    // even if the sender is not the configured address, while a zero one still leaves a reply from
    // Elsewhere not direct.
    std::optional<Ipv4Address> current;
    Ipv4Address sender;
    std::string application;  // as stored: empty or with its colon
    Ipv4Address address;      // expected DeviceAddress
    std::string label;        // expected LabelText
    int stateImage;           // expected StateImageIndex
};

// Builds a block by way of a whole datagram. The result of ParseReply is dereferenced unchecked,
// which relies on BuildReply producing a reply that parses.
ReplyBlock BlockOf(std::uint8_t kind, Ipv4Address configured, std::optional<Ipv4Address> current) {
    ReplyFields fields;
    fields.interfaceMac = {0x00, 0x20, 0x4A, 0x01, 0x12, 0x34};
    fields.interfaceKind = kind;
    fields.configuredAddress = configured;
    fields.currentAddress = current;
    return ParseReply(BuildReply(fields))->block;
}

const Ipv4Address Zero;
const Ipv4Address Lan20 = Ipv4Address(192, 168, 1, 20);
const Ipv4Address Lan30 = Ipv4Address(192, 168, 1, 30);
const Ipv4Address Current = Ipv4Address(10, 0, 0, 7);
const Ipv4Address Elsewhere = Ipv4Address(172, 16, 0, 1);
const Ipv4Address Highest = Ipv4Address(255, 254, 253, 252);

class RecordRules : public testing::TestWithParam<RecordCase> {};

TEST_P(RecordRules, AddressLabelAndStateImage) {
    const RecordCase& c = GetParam();
    // Declared before the record that may point to it, so it is destroyed after that record.
    DeviceRecord parent(c.sender, BlockOf(0, Lan30, std::nullopt), "Board", ":App");
    DeviceRecord record(c.sender, BlockOf(c.kind, c.configured, c.current), "Board", c.application);
    if (c.place == Place::Child) {
        record.parent = &parent;
    } else if (c.place == Place::Parent) {
        record.firstChild = std::make_unique<DeviceRecord>(c.sender, record.block, "Board", c.application);
        // Two children are added because a parent in a DeviceList has at least two.
        record.firstChild->next = std::make_unique<DeviceRecord>(c.sender, record.block, "Board", c.application);
    }
    // Comparing the dotted text makes a failure show readable addresses.
    EXPECT_EQ(record.DeviceAddress().ToDotted(), c.address.ToDotted());
    EXPECT_EQ(record.LabelText(), c.label);
    EXPECT_EQ(record.StateImageIndex(), c.stateImage);
}

// A direct reply shows the sender's address. Otherwise the current address is used, or the
// configured one if the current is zero. State image 1 marks a parent; other records start at 2,
// with 1 added when not direct and 2 added for kind 1, so a wireless record that is not direct
// gets 5. Each title becomes part of a test name, so it must be unique and consist of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    DeviceRecord, RecordRules,
    testing::Values(RecordCase{"TopLevelDhcp", Place::TopLevel, 0, Zero, std::nullopt, Lan20, ":App", Lan20,
                               "Board DHCP'd at 192.168.1.20 running :App", 2},
                    RecordCase{"TopLevelFixedHasTwoBlanksBeforeAt", Place::TopLevel, 0, Lan30, std::nullopt, Lan20,
                               ":App", Lan20, "Board  at 192.168.1.20 running :App", 2},
                    RecordCase{"TopLevelWithoutApplicationEndsInABlank", Place::TopLevel, 0, Lan30, std::nullopt, Lan20,
                               "", Lan20, "Board  at 192.168.1.20 running ", 2},
                    RecordCase{"NotDirectTakesTheCurrentAddress", Place::TopLevel, 0, Lan30, Current, Elsewhere, ":App",
                               Current, "Board  at 10.0.0.7 running :App", 3},
                    RecordCase{"NotDirectWithoutCurrentTakesTheConfigured", Place::TopLevel, 0, Lan30, Zero, Elsewhere,
                               ":App", Lan30, "Board  at 192.168.1.30 running :App", 3},
                    RecordCase{"NotDirectWithoutAnyAddressIsZero", Place::TopLevel, 0, Zero, Zero, Elsewhere, ":App",
                               Zero, "Board DHCP'd at 0.0.0.0 running :App", 3},
                    RecordCase{"DirectFromTheCurrentAddress", Place::TopLevel, 0, Lan30, Current, Current, ":App",
                               Current, "Board  at 10.0.0.7 running :App", 2},
                    RecordCase{"DirectFromTheConfiguredAddress", Place::TopLevel, 0, Lan30, Current, Lan30, ":App",
                               Lan30, "Board  at 192.168.1.30 running :App", 2},
                    RecordCase{"OctetsAreUnsigned", Place::TopLevel, 0, Lan30, std::nullopt, Highest, ":App", Highest,
                               "Board  at 255.254.253.252 running :App", 2},
                    RecordCase{"WirelessDirect", Place::TopLevel, 1, Lan30, std::nullopt, Lan20, ":App", Lan20,
                               "Board  at 192.168.1.20 running :App", 4},
                    RecordCase{"WirelessNotDirect", Place::TopLevel, 1, Lan30, Current, Elsewhere, ":App", Current,
                               "Board  at 10.0.0.7 running :App", 5},
                    RecordCase{"KindFourIsNamedWiFiButIsNotWireless", Place::Child, 4, Lan30, std::nullopt, Lan20,
                               ":App", Lan20, "WiFi at 192.168.1.20", 2},
                    RecordCase{"ChildDhcp", Place::Child, 0, Zero, std::nullopt, Lan20, ":App", Lan20,
                               "Ethernet DHCP'd at 192.168.1.20", 2},
                    RecordCase{"ChildFixed", Place::Child, 2, Lan30, std::nullopt, Lan20, ":App", Lan20,
                               "Ethernet2 at 192.168.1.20", 2},
                    RecordCase{"ChildWirelessNotDirect", Place::Child, 1, Zero, Current, Elsewhere, ":App", Current,
                               "WiFi DHCP'd at 10.0.0.7", 5},
                    RecordCase{"ParentShowsNameAndApplication", Place::Parent, 1, Zero, Current, Elsewhere, ":App",
                               Current, "Board running :App", 1},
                    RecordCase{"ParentWithoutApplication", Place::Parent, 0, Lan30, std::nullopt, Lan20, "", Lan20,
                               "Board running ", 1}),
    [](const testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.title); });

}  // namespace

TEST(DeviceRecord, CompareKeysTreatsBytesAsUnsignedFirstMostSignificant) {
    struct Case {
        KeyBytes a;
        KeyBytes b;
        int expected;
    };
    // As signed bytes 0x80 would be -128 and sort below 0x7F, so the pairs with these values catch
    // a signed comparison. In the last case 9 beats 5 at once, whatever the later bytes hold.
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 0},
        {{1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, 0},
        {{0x80, 0, 0, 0, 0, 0}, {0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1},
        {{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {0x80, 0, 0, 0, 0, 0}, -1},
        {{0, 0, 0, 0, 0, 0xFF}, {0, 0, 0, 0, 0, 0x01}, 1},
        {{0, 0, 0, 0, 0, 0x01}, {0, 0, 0, 0, 0, 0xFF}, -1},
        {{9, 0, 0, 0, 0, 0}, {5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1},
    };
    for (const Case& c : cases) {
        // The casts print the bytes as numbers; a std::uint8_t would be streamed as a character.
        EXPECT_EQ(CompareKeys(c.a, c.b), c.expected) << int(c.a[0]) << " " << int(c.b[0]);
    }
}

TEST(DeviceRecord, UpdateKeepsKeyLinksAndItem) {
    ReplyFields first;
    first.deviceId = {5, 0, 0, 0, 0, 1};
    first.interfaceMac = {0, 0x20, 0x4A, 0, 0, 1};
    first.name = "Old";
    DeviceRecord record(Lan20, ParseReply(BuildReply(first))->block, "Old", "");
    DeviceRecord parent(Lan20, record.block, "Parent", "");
    record.parent = &parent;
    // The value is arbitrary. No tree is involved, and the test only checks that Update leaves it
    // in place.
    record.treeItem = static_cast<TreeItem>(42);

    ReplyFields second = first;
    // The new block carries another device ID on purpose. The key must stay at 5, because a list
    // sorted by key would fall out of order if an update changed it.
    second.deviceId = {9, 0, 0, 0, 0, 1};
    second.configuredAddress = Lan30;
    const ReplyBlock newBlock = ParseReply(BuildReply(second))->block;
    record.Update(Lan30, newBlock, "New", ":App");

    EXPECT_EQ(record.key, (KeyBytes{5, 0, 0, 0, 0, 1}));
    EXPECT_EQ(record.parent, &parent);
    EXPECT_EQ(record.treeItem, static_cast<TreeItem>(42));
    EXPECT_EQ(record.block, newBlock);
    EXPECT_EQ(record.senderAddress, Lan30);
    EXPECT_EQ(record.name, "New");
    EXPECT_EQ(record.application, ":App");
}

// The stack is held small through setrlimit, which Windows does not have.
#if !defined(_WIN32)
TEST(DeviceRecordDeathTest, DestroyingALongChainDoesNotRecurse) {
    // A recursive release needs a stack frame of at least 16 bytes per
    // record, over 3 MB for this chain: with the stack held to 1 MB the
    // process dies instead of exiting normally.
    constexpr rlim_t StackLimit = 1 << 20;
    // The statement runs in a child process, so neither the lowered stack limit nor the exit
    // reaches the process that runs the other tests.
    EXPECT_EXIT(
        {
            auto head = std::make_unique<DeviceRecord>(Lan20, ReplyBlock{}, "", "");
            DeviceRecord* tail = head.get();
            for (int index = 0; index < 200'000; ++index) {
                // Appending at the remembered tail keeps building the chain linear and never
                // releases a record on the way.
                tail->next = std::make_unique<DeviceRecord>(Lan20, ReplyBlock{}, "", "");
                tail = tail->next.get();
            }
            head->firstChild = std::make_unique<DeviceRecord>(Lan20, ReplyBlock{}, "", "");
            rlimit stack{};
            getrlimit(RLIMIT_STACK, &stack);
            stack.rlim_cur = StackLimit;
            if (setrlimit(RLIMIT_STACK, &stack) != 0) {
                // A separate exit code tells a refused limit apart from a crash. The test fails in
                // both cases, since only code 0 is accepted.
                std::exit(2);
            }
            head.reset();
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}
#endif
