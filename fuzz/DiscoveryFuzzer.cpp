// Feeds the device list a sequence of received datagrams, the way the Find
// dialog does, and checks after every step what must hold whatever arrives.
// The sender is taken as it stands: the loopback rule is applied inside the
// discovery socket, out of reach here.
//
// Input, a sequence of steps:
//   1 byte    0xFF empties the list as "Search Again" does; any other value
//             receives one datagram:
//   4 bytes   the sender address, first octet first
//   2 bytes   the datagram's length, big-endian
//   length    the datagram (shorter when the input ends first)
#include "FuzzCheck.h"
#include "FuzzInput.h"

#include "core/discovery/DeviceList.h"
#include "core/discovery/RecordingDeviceTree.h"
#include "core/discovery/WireFormat.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

using namespace WireFormat;

namespace {

constexpr std::uint8_t EmptyTheList = 0xFF;

// The entry each interface record gives, in list order: children in place of
// their parent, a single-record module for itself.
std::vector<KnownEntry> ExpectedEntries(const DeviceList& list) {
    std::vector<KnownEntry> entries;
    for (const DeviceRecord* module = list.head(); module; module = module->next.get()) {
        if (!module->firstChild) {
            entries.push_back(MakeKnownEntry(InterfaceMac(module->block), module->AnsweredDirectly()));
        }
        for (const DeviceRecord* child = module->firstChild.get(); child; child = child->next.get()) {
            entries.push_back(MakeKnownEntry(InterfaceMac(child->block), child->AnsweredDirectly()));
        }
    }
    return entries;
}

// A record is tied to its own item, which sits under its parent's item and
// shows the record's current label and state image.
void CheckItem(const RecordingDeviceTree& tree, const DeviceRecord& record, TreeItem parentItem) {
    FUZZ_CHECK(record.treeItem != TreeItem::None);
    const RecordingDeviceTree::Item& item = tree.Get(record.treeItem);
    FUZZ_CHECK(item.record == &record);
    FUZZ_CHECK(item.parent == parentItem);
    FUZZ_CHECK(item.text == record.LabelText());
    FUZZ_CHECK(item.stateImage == record.StateImageIndex());
}

void CheckList(const DeviceList& list, const RecordingDeviceTree& tree) {
    std::size_t records = 0;
    const DeviceRecord* previous = nullptr;
    for (const DeviceRecord* module = list.head(); module; module = module->next.get()) {
        ++records;
        // Unique, strictly descending top-level keys.
        FUZZ_CHECK(previous == nullptr || CompareKeys(previous->key, module->key) == 1);
        previous = module;
        FUZZ_CHECK(module->parent == nullptr);
        CheckItem(tree, *module, TreeItem::None);

        std::size_t children = 0;
        std::set<KeyBytes> interfaces;
        for (const DeviceRecord* child = module->firstChild.get(); child; child = child->next.get()) {
            ++children;
            FUZZ_CHECK(child->parent == module);
            FUZZ_CHECK(child->key == module->key);
            FUZZ_CHECK(child->firstChild == nullptr);
            // Children of one module are told apart by their interface.
            FUZZ_CHECK(interfaces.insert(InterfaceMac(child->block)).second);
            CheckItem(tree, *child, module->treeItem);
        }
        // A module becomes a parent with its second interface.
        FUZZ_CHECK(children != 1);
        records += children;
    }
    // No item without its record.
    FUZZ_CHECK(tree.ItemCount() == records);
    FUZZ_CHECK((list.head() == nullptr) == (tree.SelectedItem() == TreeItem::None));
}

void CheckKnownDevicesQuery(const DeviceList& list) {
    std::vector<KnownEntry> expected = ExpectedEntries(list);
    if (expected.size() > MaxKnownEntries) {
        expected.resize(MaxKnownEntries);
    }
    const std::vector<std::uint8_t> query = list.KnownDevicesQuery();
    FUZZ_CHECK(query.size() == KnownDevicesQueryBaseSize + KnownEntrySize * expected.size());
    const auto entries = ParseKnownDevicesQuery(query);
    FUZZ_CHECK(entries.has_value());
    FUZZ_CHECK(*entries == expected);
    for (std::size_t index = query.size() - KnownListEndSize; index < query.size(); ++index) {
        FUZZ_CHECK(query[index] == 0);
    }
}

void CheckParsedReply(const DiscoveryReply& reply) {
    FUZZ_CHECK(reply.name.size() <= MaxNameLength);
    FUZZ_CHECK(reply.name.find('\0') == std::string::npos);
    if (!reply.application.empty()) {
        FUZZ_CHECK(reply.application.front() == ':');
        FUZZ_CHECK(reply.application.size() <= 1 + MaxApplicationLength);
        FUZZ_CHECK(reply.application != UnknownApplication);
        FUZZ_CHECK(reply.application.find('\0') == std::string::npos);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzInput input(data, size);
    RecordingDeviceTree tree;
    DeviceList list(tree);
    while (!input.empty()) {
        if (input.Byte() == EmptyTheList) {
            list.Clear();
            FUZZ_CHECK(list.head() == nullptr);
            FUZZ_CHECK(tree.ItemCount() == 0);
            continue;
        }
        const auto sender = input.Bytes(4);
        const Ipv4Address senderAddress =
            sender.size() == 4 ? Ipv4Address(sender[0], sender[1], sender[2], sender[3]) : Ipv4Address();
        const auto datagram = input.Bytes(input.Word());

        const int operations = tree.operations;
        // As the discovery socket does, the loopback rule first.
        const auto received = ApplyLoopbackRule(datagram, senderAddress);
        if (!received) {
            FUZZ_CHECK(senderAddress == Ipv4Address(127, 0, 0, 1) && datagram.size() < 4);
            continue;
        }
        FUZZ_CHECK(received->bytes.size() <= datagram.size());
        const auto reply = ParseReply(received->bytes);
        list.HandleReply(received->bytes, received->sender);
        if (reply) {
            CheckParsedReply(*reply);
        } else {
            // A datagram that is no reply changes nothing.
            FUZZ_CHECK(tree.operations == operations);
        }
        CheckList(list, tree);
        CheckKnownDevicesQuery(list);
    }
    return 0;
}
