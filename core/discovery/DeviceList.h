#pragma once

#include "core/discovery/DeviceRecord.h"
#include "core/discovery/DeviceTree.h"
#include "core/discovery/WireFormat.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

// The modules that have answered, one record per module at the top level in
// descending order of DeviceKey, and the tree that shows them in arrival order.
class DeviceList {
public:
    // The tree must outlive the list.
    explicit DeviceList(DeviceTree& tree);

    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;

    // Parses one received datagram (after the loopback rule) and merges an
    // accepted reply; anything else changes nothing.
    void HandleReply(std::span<const std::uint8_t> datagram, Ipv4Address senderAddress);

    // Merges one parsed reply into the list and the tree.
    void AddOrUpdateDevice(const std::string& name, const std::string& application, Ipv4Address senderAddress,
                           const WireFormat::ReplyBlock& block);

    // Empties the tree, then destroys every record.
    void Clear();

    // Entries for every interface record in list order, children in place of
    // their parent, at most MaxKnownEntries of them.
    std::vector<std::uint8_t> KnownDevicesQuery() const;

    // Head of the top-level list, or nullptr.
    const DeviceRecord* head() const { return devices.get(); }
    // Modules at the top level.
    int ModuleCount() const;

private:
    // The reply AddOrUpdateDevice is merging.
    struct IncomingReply {
        const std::string& name;
        const std::string& application;
        Ipv4Address senderAddress;
        const WireFormat::ReplyBlock& block;

        std::unique_ptr<DeviceRecord> MakeRecord() const;
    };

    // The steps of AddOrUpdateDevice, one per way a reply can go.
    void AddFirstModule(const IncomingReply& reply);
    // The link that holds the first record whose key is not greater than
    // key: the head, a record's next, or the empty link after the last.
    std::unique_ptr<DeviceRecord>& PlaceOf(const WireFormat::KeyBytes& key);
    // A module not yet listed, put in the place that keeps the keys
    // descending and shown as the last root item.
    void InsertModule(std::unique_ptr<DeviceRecord>& link, const IncomingReply& reply);
    // A reply for a module that already has children: updates the child of
    // the same interface, or adds a child.
    void MergeInterface(DeviceRecord& module, const IncomingReply& reply);
    // A second interface of a single-record module.
    void MakeParent(DeviceRecord& module, const IncomingReply& reply);

    // Inserts the record's item as the last item under parentItem and ties the
    // two together. The record's links must be final.
    void Show(DeviceRecord& record, TreeItem parentItem);

    DeviceTree& deviceTree;
    std::unique_ptr<DeviceRecord> devices;
};
