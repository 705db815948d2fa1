/*
 * Merges device replies into a linked list of modules, some with a child list of interfaces, and
 * keeps a tree view in step. A datagram is parsed, its key picks the place in the list, and the
 * reply then becomes a new module, updates or adds a child, turns a single record into a parent,
 * or changes nothing. Records own their successors and children, while tree items hold plain
 * pointers to them, so items must go before records do. Labels and images depend on a record's
 * links, so the links are set before its item is drawn.
 */
#include "core/discovery/DeviceList.h"

using namespace WireFormat;

DeviceList::DeviceList(DeviceTree& tree) : deviceTree(tree) {}

void DeviceList::HandleReply(std::span<const std::uint8_t> datagram, Ipv4Address senderAddress) {
    if (const auto reply = ParseReply(datagram)) {
        AddOrUpdateDevice(reply->name, reply->application, senderAddress, reply->block);
    }
}

void DeviceList::AddOrUpdateDevice(const std::string& name, const std::string& application, Ipv4Address senderAddress,
                                   const ReplyBlock& block) {
    // Holds references to the caller's arguments, so it is good only during this call; MakeRecord
    // makes the copies that last.
    const IncomingReply reply{name, application, senderAddress, block};
    if (!devices) {
        AddFirstModule(reply);
        return;
    }
    const KeyBytes key = DeviceKey(block);
    std::unique_ptr<DeviceRecord>& link = PlaceOf(key);
    // With keys 9, 5, 2 listed, key 7 stops at 5 and is greater, so it goes in before 5; key 5
    // stops there as equal and is merged; key 1 reaches the empty last link.
    if (!link || CompareKeys(key, link->key) == 1) {
        InsertModule(link, reply);
        return;
    }
    DeviceRecord& module = *link;
    if (module.firstChild) {
        MergeInterface(module, reply);
    } else if (CompareKeys(InterfaceMac(module.block), InterfaceMac(block)) != 0) {
        MakeParent(module, reply);
    }
    // Otherwise a repeat of a single-interface module's reply: it never
    // updates the record.
}

std::unique_ptr<DeviceRecord> DeviceList::IncomingReply::MakeRecord() const {
    return std::make_unique<DeviceRecord>(senderAddress, block, name, application);
}

void DeviceList::AddFirstModule(const IncomingReply& reply) {
    // The only automatic selection: the first module heard after the list
    // was last emptied.
    devices = reply.MakeRecord();
    Show(*devices, TreeItem::None);
    deviceTree.SelectItem(devices->treeItem);
}

std::unique_ptr<DeviceRecord>& DeviceList::PlaceOf(const KeyBytes& key) {
    // Walks the links, not the records, so the head and the end need no case of their own when
    // inserting.
    std::unique_ptr<DeviceRecord>* link = &devices;
    while (*link && CompareKeys(key, (*link)->key) == -1) {
        link = &(*link)->next;
    }
    return *link;
}

void DeviceList::InsertModule(std::unique_ptr<DeviceRecord>& link, const IncomingReply& reply) {
    auto record = reply.MakeRecord();
    // The rest of the list moves behind the new record first; overwriting link while it still
    // owned that rest would destroy it.
    record->next = std::move(link);
    link = std::move(record);
    Show(*link, TreeItem::None);
}

void DeviceList::MergeInterface(DeviceRecord& module, const IncomingReply& reply) {
    const KeyBytes interfaceMac = InterfaceMac(reply.block);
    DeviceRecord* lastChild = nullptr;
    for (DeviceRecord* child = module.firstChild.get(); child; child = child->next.get()) {
        if (CompareKeys(InterfaceMac(child->block), interfaceMac) == 0) {
            // A child is replaced only by a direct answer, and only while its
            // own reply was not one.
            if (!child->AnsweredDirectly() && WireFormat::AnsweredDirectly(reply.block, reply.senderAddress)) {
                child->Update(reply.senderAddress, reply.block, reply.name, reply.application);
                deviceTree.SetStateImage(child->treeItem, child->StateImageIndex());
                deviceTree.SetItemText(child->treeItem, child->LabelText());
            }
            // Stops even when nothing was replaced, so an interface never gets two children.
            return;
        }
        lastChild = child;
    }
    // The caller has seen a first child, so lastChild is not null here.
    lastChild->next = reply.MakeRecord();
    // LabelText picks the interface form by parent, so it is set before Show.
    lastChild->next->parent = &module;
    Show(*lastChild->next, module.treeItem);
}

void DeviceList::MakeParent(DeviceRecord& module, const IncomingReply& reply) {
    // The module's item takes the parent form before its children are shown:
    // the label depends on the record having children.
    DeviceRecord* const added = (module.firstChild = reply.MakeRecord()).get();
    deviceTree.SetItemText(module.treeItem, module.LabelText());
    deviceTree.SetStateImage(module.treeItem, module.StateImageIndex());

    // Its first child is a copy of its first reply, followed by the new
    // interface.
    auto first = std::make_unique<DeviceRecord>(module.senderAddress, module.block, module.name, module.application);
    // Moving the pointer leaves the new record where it is, so added stays valid.
    first->next = std::move(module.firstChild);
    first->parent = &module;
    module.firstChild = std::move(first);
    Show(*module.firstChild, module.treeItem);

    added->parent = &module;
    Show(*added, module.treeItem);
}

void DeviceList::Clear() {
    // The tree's items point at the records, so they go first.
    deviceTree.DeleteAllItems();
    devices.reset();
}

std::vector<std::uint8_t> DeviceList::KnownDevicesQuery() const {
    const auto entryOf = [](const DeviceRecord& record) {
        return MakeKnownEntry(InterfaceMac(record.block), record.AnsweredDirectly());
    };
    std::vector<KnownEntry> entries;
    for (const DeviceRecord* module = devices.get(); module && entries.size() < MaxKnownEntries;
         module = module->next.get()) {
        // A parent holds the same interface as its first child, so only the children are listed;
        // adding both would name that interface twice.
        if (!module->firstChild) {
            entries.push_back(entryOf(*module));
            continue;
        }
        for (const DeviceRecord* child = module->firstChild.get(); child && entries.size() < MaxKnownEntries;
             child = child->next.get()) {
            entries.push_back(entryOf(*child));
        }
    }
    return BuildKnownDevicesQuery(entries);
}

void DeviceList::Show(DeviceRecord& record, TreeItem parentItem) {
    record.treeItem = deviceTree.InsertItem(record.LabelText(), parentItem);
    deviceTree.SetStateImage(record.treeItem, record.StateImageIndex());
    // The tree gets a plain pointer: records sit on the heap and are relinked without moving, so
    // it holds until Clear.
    deviceTree.SetItemData(record.treeItem, &record);
}

int DeviceList::ModuleCount() const {
    int count = 0;
    for (const DeviceRecord* record = devices.get(); record != nullptr; record = record->next.get()) {
        ++count;
    }
    return count;
}
