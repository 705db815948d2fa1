/*
 * Checks the text format that describes simulated modules and the discovery replies a responder
 * builds from it. Parse turns a text into modules for the happy-path tests, while the mistakes
 * table calls the parser itself to compare its error strings. The responder tests send queries to
 * modules parsed from such text and look into the returned bytes with the WireFormat readers. The
 * last test runs the whole chain: the example file is parsed, its relayed replies are split into
 * body and address, and DeviceList turns them into a tree whose dump is compared.
 */
#include "core/discovery/DeviceList.h"
#include "core/discovery/RecordingDeviceTree.h"
#include "tools/ModuleFile.h"
#include "tools/ModuleResponder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

using namespace WireFormat;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A failed parse marks the test as failed with the parser's message and yields an empty vector, so
// callers must check the size before they index.
std::vector<SimulatedModule> Parse(const std::string& text) {
    std::istringstream input(text);
    std::string error;
    auto modules = ParseModuleFile(input, error);
    EXPECT_TRUE(modules) << error;
    return modules.value_or(std::vector<SimulatedModule>{});
}

// Two modules that between them cover a comment, a blank line, lower and upper case hex, dashes
// instead of colons, stray blanks around an interface line, and a module without id and
// application. Replies come in this order, so index 2 belongs to Plain.
const char* const TwoModules =
    "# comment\n"
    "\n"
    "module Board One\n"
    "id 02:57:4c:00:00:01\n"
    "application Terminal 1.2\n"
    "interface mac=02:57:4C:00:10:01 kind=0 configured=192.168.1.20\n"
    "  interface   mac=02-57-4C-00-10-02 kind=1 current=10.0.0.7 relay=192.168.7.1  \n"
    "module Plain\n"
    "interface mac=02:57:4C:00:20:01\n";

}  // namespace

TEST(ModuleFile, ReadsModulesAndInterfaces) {
    const auto modules = Parse(TwoModules);
    ASSERT_EQ(modules.size(), 2u);
    EXPECT_EQ(modules[0].name, "Board One");
    EXPECT_EQ(modules[0].deviceId, (KeyBytes{0x02, 0x57, 0x4C, 0, 0, 1}));
    EXPECT_EQ(modules[0].application, "Terminal 1.2");
    ASSERT_EQ(modules[0].interfaces.size(), 2u);
    const SimulatedInterface& wired = modules[0].interfaces[0];
    EXPECT_EQ(wired.mac, (KeyBytes{0x02, 0x57, 0x4C, 0, 0x10, 0x01}));
    EXPECT_EQ(wired.kind, 0);
    EXPECT_EQ(wired.configuredAddress, Ipv4Address(192, 168, 1, 20));
    EXPECT_FALSE(wired.currentAddress);
    EXPECT_FALSE(wired.relayAddress);
    const SimulatedInterface& wireless = modules[0].interfaces[1];
    EXPECT_EQ(wireless.mac, (KeyBytes{0x02, 0x57, 0x4C, 0, 0x10, 0x02}));
    EXPECT_EQ(wireless.kind, 1);
    EXPECT_TRUE(wireless.configuredAddress.IsUnspecified());
    EXPECT_EQ(wireless.currentAddress, Ipv4Address(10, 0, 0, 7));
    EXPECT_EQ(wireless.relayAddress, Ipv4Address(192, 168, 7, 1));
    EXPECT_EQ(modules[1].name, "Plain");
    EXPECT_EQ(modules[1].deviceId, KeyBytes{});
    EXPECT_EQ(modules[1].application, "");
}

TEST(ModuleFile, MistakesNameTheirLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"interface mac=02:00:00:00:00:01\n", "line 1: \"interface\" before the first module line"},
        {"module A\nid 02:00:00:00:00\n",
         "line 2: bad id \"02:00:00:00:00\", expected six hexadecimal bytes like "
         "02:57:4C:00:00:01"},
        {"module A\ninterface kind=1\n", "line 2: an interface needs mac="},
        {"module A\ninterface mac=02:00:00:00:00:0G\n", "line 2: bad value for mac: \"02:00:00:00:00:0G\""},
        {"module A\ninterface mac=02:00:00:00:00:01 kind=256\n", "line 2: bad value for kind: \"256\""},
        {"module A\n\ninterface mac=02:00:00:00:00:01 current=10.0.0\n", "line 3: bad value for current: \"10.0.0\""},
        {"module A\ninterface mac=02:00:00:00:00:01 speed=10\n", "line 2: unknown interface setting \"speed\""},
        {"module A\ninterface mac=02:00:00:00:00:01 kind\n", "line 2: expected key=value, got \"kind\""},
        {"module A\nname B\n", "line 2: unknown keyword \"name\""},
        {"module A\nmodule B\ninterface mac=02:00:00:00:00:01\n", "module \"A\" has no interface line"},
    };
    for (const auto& [text, expected] : cases) {
        std::istringstream input(text);
        std::string error;
        EXPECT_FALSE(ParseModuleFile(input, error)) << text;
        EXPECT_EQ(error, expected) << text;
    }
}

// One query for everybody, then one that lists known interfaces, then bytes that are no query. The
// reply at index 1 is Board One's second interface, because replies follow the order of the
// interfaces in the text.
TEST(ModuleResponder, AnswersEachQueryKindAsAModuleWould) {
    const ModuleResponder responder(Parse(TwoModules), false);
    const auto query = BuildDiscoveryQuery();

    const auto replies = responder.RepliesTo(query);
    ASSERT_EQ(replies.size(), 3u);
    const auto wireless = ParseReply(replies[1]);
    ASSERT_TRUE(wireless);
    // "Board One" has 9 characters and ":Terminal 1.2" has 13, which with one more byte makes the
    // 23 added here. Four further bytes would mean an address was appended although relaying is
    // off.
    EXPECT_EQ(replies[1].size(), FixedReplySize + 10 + 13);  // no relay address appended
    EXPECT_EQ(wireless->name, "Board One");
    // The colon comes from the reply, not from the module text. Plain, which names no application,
    // gets an empty string below and no lone colon.
    EXPECT_EQ(wireless->application, ":Terminal 1.2");
    EXPECT_EQ(DeviceId(wireless->block), (KeyBytes{0x02, 0x57, 0x4C, 0, 0, 1}));
    EXPECT_EQ(InterfaceMac(wireless->block), (KeyBytes{0x02, 0x57, 0x4C, 0, 0x10, 0x02}));
    EXPECT_EQ(InterfaceKind(wireless->block), 1);
    EXPECT_TRUE(HasCurrentAddress(wireless->block));
    EXPECT_EQ(CurrentAddress(wireless->block), Ipv4Address(10, 0, 0, 7));
    EXPECT_TRUE(ConfiguredAddress(wireless->block).IsUnspecified());
    const auto plain = ParseReply(replies[2]);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(HasCurrentAddress(plain->block));
    EXPECT_EQ(plain->application, "");

    // Listed interfaces stay silent, whichever way their entry is marked.
    const KnownEntry listed[] = {{0x10, 0x01}, {0x10 ^ 0x80, 0x02}};
    // An entry carries the last two bytes of a MAC: 10 01 and 10 02 are Board One's interfaces.
    // The second has its top bit flipped, 0x10 to 0x90, and must match all the same, which leaves
    // 20 01 of Plain to answer.
    const auto unlisted = responder.RepliesTo(BuildKnownDevicesQuery(listed));
    ASSERT_EQ(unlisted.size(), 1u);
    EXPECT_EQ(unlisted[0], replies[2]);
    // An empty list excludes nobody, so the answer is as full as for the plain query.
    EXPECT_EQ(responder.RepliesTo(BuildKnownDevicesQuery({})).size(), 3u);

    // Among these is one of the responder's own replies: answering it would let two simulators
    // answer each other without end.
    for (const Bytes& other : {Bytes{}, Bytes{'V', 'A', 'N', 'E'}, replies[0], Bytes{'V', 'A', 'N', '2', 86, 0}}) {
        EXPECT_TRUE(responder.RepliesTo(other).empty()) << other.size();
    }
}

// The interfaces add one address at a time, which shows the order of choice for the trailer: the
// relay address if given, else the current one, else the configured one.
TEST(ModuleResponder, RelayedRepliesEndInTheInterfaceAddress) {
    const auto modules = Parse(
        "module A\n"
        "interface mac=02:00:00:00:00:01 configured=192.168.1.20\n"
        "interface mac=02:00:00:00:00:02 configured=192.168.1.20 current=192.168.1.21\n"
        "interface mac=02:00:00:00:00:03 configured=192.168.1.20 current=192.168.1.21 relay=172.16.0.1\n");
    const ModuleResponder direct(modules, false);
    const ModuleResponder relayed(modules, true);
    const auto query = BuildDiscoveryQuery();
    const auto directReplies = direct.RepliesTo(query);
    const auto relayedReplies = relayed.RepliesTo(query);
    const std::array<std::uint8_t, 4> expected[] = {{192, 168, 1, 20}, {192, 168, 1, 21}, {172, 16, 0, 1}};
    ASSERT_EQ(relayedReplies.size(), 3u);
    // Relaying may append four bytes and change nothing else, so the direct reply plus the address
    // has to equal the relayed reply byte for byte.
    for (std::size_t index = 0; index < 3; ++index) {
        Bytes withAddress = directReplies[index];
        withAddress.insert(withAddress.end(), expected[index].begin(), expected[index].end());
        EXPECT_EQ(relayedReplies[index], withAddress) << index;
    }
}

TEST(ModuleResponder, ExampleModulesShowInTheTreeAsDocumented) {
    std::ifstream file(EXAMPLE_MODULES_FILE);
    ASSERT_TRUE(file);
    std::string error;
    auto modules = ParseModuleFile(file, error);
    ASSERT_TRUE(modules) << error;
    const ModuleResponder responder(std::move(*modules), true);

    // Declared before the list that is built on it, so that it is destroyed after it.
    RecordingDeviceTree tree;
    DeviceList list(tree);
    for (const Bytes& relayed : responder.RepliesTo(BuildDiscoveryQuery())) {
        // What the Find dialog's socket does with a datagram from 127.0.0.1.
        Ipv4Address sender;
        // The last four bytes are the address in network order, copied as they stand. This relies
        // on Ipv4Address holding its octets in that order in memory.
        std::memcpy(&sender, relayed.data() + relayed.size() - 4, 4);
        list.HandleReply(std::span(relayed).first(relayed.size() - 4), sender);
    }
    // Blanks count here: Remote is followed by two, and Sensor's line ends in one because no
    // application follows.
    EXPECT_EQ(tree.Dump(),
              "1|Gateway running :Terminal Server 2.1 <selected>\n"
              "  2|Ethernet at 192.168.1.20\n"
              "  4|WiFi DHCP'd at 192.168.1.21\n"
              "4|Sensor DHCP'd at 192.168.1.30 running \n"
              "3|Remote  at 10.0.0.7 running :Logger\n");
    // Every interface is now known, so the known-devices query draws nothing.
    EXPECT_TRUE(responder.RepliesTo(list.KnownDevicesQuery()).empty());
}
