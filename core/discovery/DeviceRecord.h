#pragma once

#include "core/discovery/DeviceTree.h"
#include "core/discovery/WireFormat.h"

#include <memory>
#include <string>

// 1 when a is greater, -1 when it is smaller, 0 when equal; bytes compared
// unsigned, the first most significant. Serves for DeviceKey and InterfaceMac.
int CompareKeys(const WireFormat::KeyBytes& a, const WireFormat::KeyBytes& b);

// One module at the top level of the device list, or one interface of a module
// heard on several interfaces. A parent keeps its module's first reply for
// good; its children carry one reply each.
class DeviceRecord {
public:
    DeviceRecord(Ipv4Address senderAddress, const WireFormat::ReplyBlock& block, std::string name,
                 std::string application);
    // Releases the records linked through next and firstChild one by one, so
    // that a long list does not nest one destructor call per record.
    ~DeviceRecord();

    DeviceRecord(const DeviceRecord&) = delete;
    DeviceRecord& operator=(const DeviceRecord&) = delete;

    // Takes a newer reply; key, links and treeItem stay.
    void Update(Ipv4Address senderAddress, const WireFormat::ReplyBlock& block, std::string name,
                std::string application);

    bool AnsweredDirectly() const;
    bool UsesDhcp() const;
    // The sender when answered directly, else the current address, else the
    // configured one; may be 0.0.0.0.
    Ipv4Address DeviceAddress() const;
    std::string LabelText() const;
    // 1 for a parent; else 2, plus 2 for a wireless interface, plus 1 when not
    // answered directly.
    int StateImageIndex() const;

    // Next module at the top level, or next interface in a parent's child list.
    std::unique_ptr<DeviceRecord> next;
    std::unique_ptr<DeviceRecord> firstChild;
    DeviceRecord* parent = nullptr;
    Ipv4Address senderAddress;
    WireFormat::KeyBytes key;
    std::string name;
    std::string application;
    WireFormat::ReplyBlock block;
    TreeItem treeItem = TreeItem::None;
};
