/*
 * Feeds encoded replies into a DeviceList and compares its records with the items held by a
 * RecordingDeviceTree. BuildReply turns ReplyFields into a datagram, and HandleReply takes it with
 * a sender address, so parsing, keying, sorting and tree updates run in one pass. Results are read
 * back from the record chain at head(), the text of Dump() and the bytes of KnownDevicesQuery().
 * In Dump() the digit before the bar is the state image: 1 for a parent, 2 or 4 for a device
 * answered directly, 3 or 5 for one that was not.
 */
#include "core/discovery/DeviceList.h"
#include "core/discovery/ModuleReplies.h"
#include "core/discovery/RecordingDeviceTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace WireFormat;
using namespace std::string_literals;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Serves as a sender that matches none of the addresses the modules report, which makes a reply
// with a current address count as not answered directly.
const Ipv4Address Elsewhere = Ipv4Address(172, 16, 0, 1);

// Checks what must hold after any sequence of replies: unique, strictly
// descending top-level keys; parents with at least two children of the same
// key; every record tied to its own item and every item to its record, with
// the item under its parent's item.
void ExpectConsistent(const DeviceList& list, const RecordingDeviceTree& tree) {
    // The ASSERT macros return only from this helper, so after a failure here the calling test
    // goes on with its next statement.
    std::size_t records = 0;
    const DeviceRecord* previous = nullptr;
    for (const DeviceRecord* module = list.head(); module; module = module->next.get()) {
        ++records;
        if (previous) {
            // CompareKeys gives 1 only when the first key is greater. Equal keys give 0, so this
            // one check covers both the order and the uniqueness.
            ASSERT_EQ(CompareKeys(previous->key, module->key), 1);
        }
        previous = module;
        ASSERT_EQ(module->parent, nullptr);
        ASSERT_EQ(tree.ItemData(module->treeItem), module);
        ASSERT_EQ(tree.Get(module->treeItem).parent, TreeItem::None);
        std::size_t children = 0;
        for (const DeviceRecord* child = module->firstChild.get(); child; child = child->next.get()) {
            ++children;
            ASSERT_EQ(child->parent, module);
            ASSERT_EQ(child->key, module->key);
            ASSERT_EQ(child->firstChild, nullptr);
            ASSERT_EQ(tree.ItemData(child->treeItem), child);
            ASSERT_EQ(tree.Get(child->treeItem).parent, module->treeItem);
        }
        // A module with one interface has no children at all. The second interface creates two at
        // once, so a count of 1 means a split was left half done.
        ASSERT_NE(children, 1u);
        records += children;
    }
    // The walk above proves that each record has its item. Equal totals add the other direction:
    // no item is left over without a record.
    ASSERT_EQ(tree.ItemCount(), records);
}

// Reduces the list to the first key byte of each top-level record, in list order. Children are
// skipped, because they share their parent's key.
std::vector<std::uint8_t> TopLevelKeyBytes(const DeviceList& list) {
    std::vector<std::uint8_t> keys;
    for (const DeviceRecord* module = list.head(); module; module = module->next.get()) {
        keys.push_back(module->key[0]);
    }
    return keys;
}

class DeviceListTest : public testing::Test {
protected:
    // Answered directly unless a sender is given.
    void Receive(const ReplyFields& fields, std::optional<Ipv4Address> sender = std::nullopt) {
        // With no sender given, the configured address stands in for it, which makes the reply
        // direct. A module whose configured address is zero therefore needs an explicit sender.
        list.HandleReply(BuildReply(fields), sender.value_or(fields.configuredAddress));
    }

    // The tree must be declared before the list: members are built in this order and destroyed in
    // reverse, so the tree the list was given exists for the list's whole life.
    RecordingDeviceTree tree;
    DeviceList list{tree};
};

TEST_F(DeviceListTest, ListIsSortedByKeyWhileTheTreeKeepsArrivalOrder) {
    // After 5, the key 9 goes in front of the head, 7 lands between two records and 1 goes to the
    // end, so the three insert positions are covered.
    for (std::uint8_t key : {5, 9, 7, 1}) {
        Receive(Module(key));
    }
    EXPECT_EQ(TopLevelKeyBytes(list), (std::vector<std::uint8_t>{9, 7, 5, 1}));
    EXPECT_EQ(tree.Dump(),
              "2|M5  at 192.168.1.5 running :App <selected>\n"
              "2|M9  at 192.168.1.9 running :App\n"
              "2|M7  at 192.168.1.7 running :App\n"
              "2|M1  at 192.168.1.1 running :App\n");
    // Only the first item to arrive is selected. M9 becomes the list head later, but the selection
    // stays on M5.
    EXPECT_EQ(tree.selectCalls, 1);
    ExpectConsistent(list, tree);
}

TEST_F(DeviceListTest, ClearEmptiesTheTreeBeforeTheRecordsAndReselectsTheNextFirst) {
    class OrderCheckingTree : public RecordingDeviceTree {
    public:
        // Tree items carry pointers to their records, so the items have to go while the records
        // still exist. The flag starts as false, so the test also fails if Clear never calls this
        // method.
        void DeleteAllItems() override {
            recordsAliveAtDelete = list != nullptr && list->head() != nullptr;
            RecordingDeviceTree::DeleteAllItems();
        }
        const DeviceList* list = nullptr;
        bool recordsAliveAtDelete = false;
    };
    OrderCheckingTree checkingTree;
    DeviceList checkedList(checkingTree);
    // The pointer can be set only now, since the list needs the tree for its own construction. The
    // null check in DeleteAllItems covers the time before.
    checkingTree.list = &checkedList;

    checkedList.HandleReply(BuildReply(Module(5)), Module(5).configuredAddress);
    checkedList.HandleReply(BuildReply(Module(9)), Module(9).configuredAddress);
    checkedList.Clear();
    EXPECT_TRUE(checkingTree.recordsAliveAtDelete);
    EXPECT_EQ(checkedList.head(), nullptr);
    EXPECT_EQ(checkingTree.Dump(), "");

    checkedList.HandleReply(BuildReply(Module(7)), Module(7).configuredAddress);
    checkedList.HandleReply(BuildReply(Module(9)), Module(9).configuredAddress);
    EXPECT_EQ(checkingTree.Dump(),
              "2|M7  at 192.168.1.7 running :App <selected>\n"
              "2|M9  at 192.168.1.9 running :App\n");
    // One selection comes from M5 before the Clear and one from M7 after it; the M9 replies add
    // none.
    EXPECT_EQ(checkingTree.selectCalls, 2);
}

TEST_F(DeviceListTest, ModulesWithoutDeviceIdAreKeyedByTheirInterfaceMac) {
    ReplyFields first = Module(5, 1);
    // Module(5, 1) and Module(5, 2) share a device ID and would merge under one parent. With the
    // ID zeroed, the interface MACs become the keys and the two stay separate top-level records.
    first.deviceId = {};
    ReplyFields second = Module(5, 2);
    second.deviceId = {};
    Receive(first);
    Receive(second);

    ASSERT_NE(list.head(), nullptr);
    ASSERT_NE(list.head()->next, nullptr);
    // The second MAC is the greater one, so the later reply moves to the head.
    EXPECT_EQ(list.head()->key, second.interfaceMac);
    EXPECT_EQ(list.head()->next->key, first.interfaceMac);
    EXPECT_EQ(list.head()->firstChild, nullptr);
    EXPECT_EQ(tree.roots.size(), 2u);
    ExpectConsistent(list, tree);
}

// A lone interface keeps its first reply, even when a later one is direct or carries other texts.
// Children behave differently, see ChildIsUpdatedOnlyWhenANotDirectReplyIsFollowedByADirectOne.
TEST_F(DeviceListTest, RepeatOfASingleInterfaceReplyChangesNothing) {
    ReplyFields notDirect = Module(5);
    notDirect.currentAddress = Ipv4Address(10, 0, 0, 7);
    ReplyFields renamed = notDirect;
    renamed.name = "Renamed";

    struct Case {
        const char* title;
        ReplyFields first;
        Ipv4Address firstSender;
        ReplyFields repeat;
        Ipv4Address repeatSender;
    };
    const Case cases[] = {
        {"identical", Module(5), Module(5).configuredAddress, Module(5), Module(5).configuredAddress},
        {"now answered directly", notDirect, Elsewhere, notDirect, Ipv4Address(10, 0, 0, 7)},
        {"other texts and sender", notDirect, Elsewhere, renamed, Ipv4Address(10, 0, 0, 7)},
    };
    for (const Case& c : cases) {
        RecordingDeviceTree caseTree;
        DeviceList caseList(caseTree);
        caseList.HandleReply(BuildReply(c.first), c.firstSender);
        const std::string before = caseTree.Dump();
        // Dump() cannot reveal an item rewritten with the same text. The operation count can, so
        // it is compared as well.
        const int operations = caseTree.operations;
        const DeviceRecord* record = caseList.head();

        caseList.HandleReply(BuildReply(c.repeat), c.repeatSender);
        EXPECT_EQ(caseTree.Dump(), before) << c.title;
        EXPECT_EQ(caseTree.operations, operations) << c.title;
        // The same pointer shows that the record was kept, not replaced by an equal one.
        EXPECT_EQ(caseList.head(), record) << c.title;
        EXPECT_EQ(record->next, nullptr) << c.title;
        EXPECT_EQ(record->senderAddress, c.firstSender) << c.title;
        EXPECT_EQ(record->name, c.first.name) << c.title;
    }
}

TEST_F(DeviceListTest, SecondInterfaceTurnsTheModuleIntoAParentWithTwoChildren) {
    ReplyFields wifi = Module(5, 2);
    wifi.interfaceKind = 1;
    // A zero configured address is what puts "DHCP'd" in the label. It also leaves Receive without
    // a usable default, so the sender is passed explicitly below.
    wifi.configuredAddress = Ipv4Address();
    Receive(Module(9));
    Receive(Module(5));
    const DeviceRecord* module = list.head()->next.get();
    // The record and its item must survive the change into a parent, so both are remembered before
    // the second interface answers.
    const TreeItem moduleItem = module->treeItem;
    Receive(wifi, Ipv4Address(192, 168, 1, 21));

    EXPECT_EQ(tree.Dump(),
              "2|M9  at 192.168.1.9 running :App <selected>\n"
              "1|M5 running :App\n"
              "  2|Ethernet at 192.168.1.5\n"
              "  4|WiFi DHCP'd at 192.168.1.21\n");
    ASSERT_EQ(list.head()->next.get(), module);
    EXPECT_EQ(module->treeItem, moduleItem);

    // The parent keeps its first reply; its first child is a copy of it.
    const DeviceRecord* first = module->firstChild.get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(InterfaceMac(module->block), Module(5).interfaceMac);
    // The parent's own label no longer shows an address, so the first interface has to live on in
    // a child that holds the same block, sender and texts.
    EXPECT_EQ(first->block, module->block);
    EXPECT_EQ(first->senderAddress, module->senderAddress);
    EXPECT_EQ(first->name, module->name);
    EXPECT_EQ(first->application, module->application);
    ASSERT_NE(first->next, nullptr);
    EXPECT_EQ(InterfaceMac(first->next->block), wifi.interfaceMac);
    EXPECT_EQ(first->next->next, nullptr);
    ExpectConsistent(list, tree);
}

TEST_F(DeviceListTest, ThirdInterfaceBecomesTheThirdChildInTreeAndQuery) {
    Receive(Module(5, 1));
    Receive(Module(5, 2));
    ReplyFields third = Module(5, 3);
    third.interfaceKind = 2;
    Receive(third);

    EXPECT_EQ(tree.Dump(),
              "1|M5 running :App <selected>\n"
              "  2|Ethernet at 192.168.1.5\n"
              "  2|Ethernet at 192.168.1.5\n"
              "  2|Ethernet2 at 192.168.1.5\n");
    // After the five leading bytes come the pairs 5,1 and 5,2 and 5,3 in child order, then five
    // zero bytes. The parent adds no pair of its own.
    EXPECT_EQ(list.KnownDevicesQuery(), (Bytes{'V', 'A', 'N', '2', 86, 5, 1, 5, 2, 5, 3, 0, 0, 0, 0, 0}));
    ExpectConsistent(list, tree);
}

TEST_F(DeviceListTest, ChildIsUpdatedOnlyWhenANotDirectReplyIsFollowedByADirectOne) {
    const Ipv4Address oldCurrent = Ipv4Address(10, 0, 0, 7);
    const Ipv4Address newCurrent = Ipv4Address(10, 0, 0, 9);
    ReplyFields notDirect = Module(5, 2);
    notDirect.currentAddress = oldCurrent;
    ReplyFields direct = Module(5, 2);
    direct.currentAddress = newCurrent;
    direct.name = "Later";

    struct Case {
        const char* title;
        // Elsewhere makes the stored reply not direct, while oldCurrent equals its reported
        // current address and makes it direct.
        Ipv4Address storedSender;  // of the second interface's first reply
        ReplyFields later;
        Ipv4Address laterSender;
        const char* expected;
    };
    const Case cases[] = {
        {"not direct, then direct: updated in place", Elsewhere, direct, newCurrent,
         "1|M5 running :App <selected>\n"
         "  2|Ethernet at 192.168.1.5\n"
         "  2|Ethernet at 10.0.0.9\n"
         "  2|Ethernet at 192.168.1.5\n"},
        {"not direct, then not direct: unchanged", Elsewhere, direct, Elsewhere,
         "1|M5 running :App <selected>\n"
         "  2|Ethernet at 192.168.1.5\n"
         "  3|Ethernet at 10.0.0.7\n"
         "  2|Ethernet at 192.168.1.5\n"},
        {"direct, then direct: unchanged", oldCurrent, direct, newCurrent,
         "1|M5 running :App <selected>\n"
         "  2|Ethernet at 192.168.1.5\n"
         "  2|Ethernet at 10.0.0.7\n"
         "  2|Ethernet at 192.168.1.5\n"},
    };
    for (const Case& c : cases) {
        RecordingDeviceTree caseTree;
        DeviceList caseList(caseTree);
        caseList.HandleReply(BuildReply(Module(5, 1)), Module(5, 1).configuredAddress);
        caseList.HandleReply(BuildReply(notDirect), c.storedSender);
        // A third interface puts the tested child in the middle, so an update that removed and
        // appended it again would show up as a changed order.
        caseList.HandleReply(BuildReply(Module(5, 3)), Module(5, 3).configuredAddress);
        const DeviceRecord* child = caseList.head()->firstChild->next.get();
        const TreeItem childItem = child->treeItem;

        caseList.HandleReply(BuildReply(c.later), c.laterSender);
        EXPECT_EQ(caseTree.Dump(), c.expected) << c.title;
        // The update must reuse the record and its item, since the tree and the sibling links
        // refer to them.
        ASSERT_EQ(caseList.head()->firstChild->next.get(), child) << c.title;
        EXPECT_EQ(child->treeItem, childItem) << c.title;
        ExpectConsistent(caseList, caseTree);
    }
    // The updated child took the whole newer reply, texts included.
    RecordingDeviceTree caseTree;
    // A child's label shows neither name nor sender, so the dumps above cannot prove that these
    // were replaced. They are read from the record instead.
    DeviceList caseList(caseTree);
    caseList.HandleReply(BuildReply(Module(5, 1)), Module(5, 1).configuredAddress);
    caseList.HandleReply(BuildReply(notDirect), Elsewhere);
    caseList.HandleReply(BuildReply(direct), newCurrent);
    const DeviceRecord* child = caseList.head()->firstChild->next.get();
    EXPECT_EQ(child->name, "Later");
    EXPECT_EQ(child->senderAddress, newCurrent);
    EXPECT_EQ(child->DeviceAddress(), newCurrent);
}

TEST_F(DeviceListTest, KnownDevicesQueryFollowsListOrderWithChildrenInPlaceOfTheirParent) {
    ReplyFields notDirect = Module(5);
    // The last two MAC bytes form the entry, and a reply that was not direct sets the top bit of
    // the first: 0x12 | 0x80 gives 0x92, followed by 0x34.
    notDirect.interfaceMac = {0, 0x20, 0x4A, 0, 0x12, 0x34};
    notDirect.currentAddress = Ipv4Address(10, 0, 0, 7);
    Receive(notDirect, Elsewhere);
    Receive(Module(9, 1));
    Receive(Module(7));
    Receive(Module(9, 2));

    // clang-format off
    EXPECT_EQ(list.KnownDevicesQuery(), (Bytes{'V', 'A', 'N', '2', 86,
                                               9, 1, 9, 2,  // the parent's children
                                               7, 1,        // a single-interface module
                                               0x92, 0x34,  // not answered directly
                                               0, 0, 0, 0, 0}));
    // clang-format on
    RecordingDeviceTree emptyTree;
    // Without entries, only the five leading and five trailing bytes remain, ten in all.
    EXPECT_EQ(DeviceList(emptyTree).KnownDevicesQuery(), (Bytes{'V', 'A', 'N', '2', 86, 0, 0, 0, 0, 0}));
}

TEST_F(DeviceListTest, FloodOfDistinctModulesKeepsTheListConsistent) {
    std::vector<std::uint16_t> keys(3000);
    for (std::size_t index = 0; index < keys.size(); ++index) {
        // The largest value is 2999 * 7 + 1 = 20994, which fits in 16 bits, so the 3000 keys are
        // distinct.
        keys[index] = static_cast<std::uint16_t>(index * 7 + 1);
    }
    // The fixed seed makes the arrival order repeatable from run to run.
    std::shuffle(keys.begin(), keys.end(), std::mt19937(17));
    for (std::uint16_t key : keys) {
        ReplyFields fields;
        // The high byte goes first, so that comparing the key bytes gives the same order as
        // comparing the numbers.
        fields.deviceId = {static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key), 0, 0, 0, 1};
        fields.interfaceMac = {2, 0, 0, 0, static_cast<std::uint8_t>(key >> 8), static_cast<std::uint8_t>(key)};
        fields.name = "Module";
        // Each one twice, the second time from a second interface.
        list.HandleReply(BuildReply(fields), Elsewhere);
        // Of the 3000 keys, 600 are divisible by five, such as 15 and 50. These modules become
        // parents with two children, which makes 4200 records in total.
        if (key % 5 == 0) {
            fields.interfaceMac[0] = 3;
            list.HandleReply(BuildReply(fields), Elsewhere);
        }
    }
    ExpectConsistent(list, tree);
    EXPECT_EQ(tree.roots.size(), keys.size());
    EXPECT_EQ(tree.selectCalls, 1);

    const Bytes query = list.KnownDevicesQuery();
    // Ten bytes are fixed and each entry takes two, so 1508 bytes hold 749 entries; the remaining
    // records are cut off.
    ASSERT_EQ(query.size(), 1508u);
    // The first entries come from the highest keys.
    std::vector<KnownEntry> expected;
    for (const DeviceRecord* module = list.head(); module && expected.size() < MaxKnownEntries;
         module = module->next.get()) {
        // For a parent the inner loop runs along its children. For a module without children it
        // must end after one step, because next would lead to the following module.
        for (const DeviceRecord* record = module->firstChild ? module->firstChild.get() : module;
             record && expected.size() < MaxKnownEntries; record = module->firstChild ? record->next.get() : nullptr) {
            expected.push_back(MakeKnownEntry(InterfaceMac(record->block), true));
        }
    }
    EXPECT_EQ(*ParseKnownDevicesQuery(query), expected);
}

TEST_F(DeviceListTest, MalformedDatagramsNeverCorruptTheList) {
    Receive(Module(5));
    Receive(Module(5, 2));
    Receive(Module(9));
    const std::string before = tree.Dump();
    const int operations = tree.operations;

    // Ignored: every truncation below the fixed part, and wrong magics.
    const Bytes valid = BuildReply(Module(7));
    // The loop stops one byte short of FixedReplySize, the shortest length that is still accepted.
    for (std::size_t length = 0; length < FixedReplySize; ++length) {
        list.HandleReply(Bytes(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(length)), Elsewhere);
    }
    Bytes wrongMagic = valid;
    wrongMagic[3] = 'W';
    list.HandleReply(wrongMagic, Elsewhere);
    list.HandleReply(BuildDiscoveryQuery(), Elsewhere);
    list.HandleReply(BuildKnownDevicesQuery({}), Elsewhere);
    EXPECT_EQ(tree.Dump(), before);
    EXPECT_EQ(tree.operations, operations);

    // Accepted with what they hold: a BlockLength of 0 (an all-zero block), a
    // huge one, and texts without their zero bytes.
    Bytes emptyBlock = BuildReply(Module(7));
    // With the block empty, the key, MAC and configured address are zero. The label therefore says
    // "DHCP'd" and takes its address from the sender, while the name M7 is still read.
    std::fill_n(emptyBlock.begin() + BlockOffset, 4, 0);
    list.HandleReply(emptyBlock, Ipv4Address(192, 168, 1, 77));
    Bytes hugeBlock = BuildReply(Module(3));
    std::fill_n(hugeBlock.begin() + BlockOffset, 4, 0xFF);
    list.HandleReply(hugeBlock, Module(3).configuredAddress);
    Bytes unterminated = BuildReply(Module(4));
    // Cutting at the fixed part drops both texts. The 300 characters that follow have no zero
    // byte, so the name is limited to 79 of them and the application stays empty.
    unterminated.resize(FixedReplySize);
    const std::string longName(300, 'x');
    unterminated.insert(unterminated.end(), longName.begin(), longName.end());
    list.HandleReply(unterminated, Module(4).configuredAddress);

    EXPECT_EQ(tree.Dump(), before +
                               "2|M7 DHCP'd at 192.168.1.77 running :App\n"
                               "2|M3  at 192.168.1.3 running :App\n"
                               "2|" +
                               std::string(79, 'x') + "  at 192.168.1.4 running \n");
    // The all-zero block is keyed by its all-zero MAC, the lowest key.
    EXPECT_EQ(TopLevelKeyBytes(list), (std::vector<std::uint8_t>{9, 5, 4, 3, 0}));
    ExpectConsistent(list, tree);
}

}  // namespace
