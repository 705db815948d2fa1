/*
 * Holds what one reply said about a module or an interface and derives from it the address, label
 * and picture shown in the tree. Label and picture depend on the links too: a record with children
 * shows as a module, one with a parent as an interface, and one with neither as both in one.
 * Neither is cached, so after an Update or a change of links the caller must refresh the tree
 * item.
 */
#include "core/discovery/DeviceRecord.h"

#include <algorithm>
#include <utility>

using namespace WireFormat;

int CompareKeys(const KeyBytes& a, const KeyBytes& b) {
    const auto order = std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
    return order > 0 ? 1 : (order < 0 ? -1 : 0);
}

DeviceRecord::DeviceRecord(Ipv4Address senderAddress, const ReplyBlock& block, std::string name,
                           std::string application)
    : senderAddress(senderAddress),
      key(DeviceKey(block)),
      name(std::move(name)),
      application(std::move(application)),
      block(block) {}

DeviceRecord::~DeviceRecord() {
    // Children first, then the rest of the list this record heads.
    for (auto* chain : {&firstChild, &next}) {
        std::unique_ptr<DeviceRecord> record = std::move(*chain);
        while (record) {
            // The next link is taken out before the old record dies, so its destructor finds no
            // list left to follow.
            record = std::move(record->next);
        }
    }
}

void DeviceRecord::Update(Ipv4Address senderAddress, const ReplyBlock& block, std::string name,
                          std::string application) {
    this->block = block;
    this->name = std::move(name);
    this->application = std::move(application);
    this->senderAddress = senderAddress;
}

bool DeviceRecord::AnsweredDirectly() const {
    return WireFormat::AnsweredDirectly(block, senderAddress);
}

bool DeviceRecord::UsesDhcp() const {
    return ConfiguredAddress(block).IsUnspecified();
}

Ipv4Address DeviceRecord::DeviceAddress() const {
    if (AnsweredDirectly()) {
        return senderAddress;
    }
    if (const Ipv4Address current = CurrentAddress(block); !current.IsUnspecified()) {
        return current;
    }
    return ConfiguredAddress(block);
}

std::string DeviceRecord::LabelText() const {
    if (firstChild) {
        return name + " running " + application;
    }
    const std::string address = DeviceAddress().ToDotted();
    if (parent) {
        const std::string interfaceName(InterfaceName(InterfaceKind(block)));
        return interfaceName + (UsesDhcp() ? " DHCP'd at " : " at ") + address;
    }
    // The non-DHCP form has two blanks before "at".
    return name + (UsesDhcp() ? " DHCP'd at " : "  at ") + address + " running " + application;
}

int DeviceRecord::StateImageIndex() const {
    if (firstChild) {
        return 1;
    }
    // Ranges from 2 to 5: a wireless interface not answered directly gives 2 + 2 + 1 = 5.
    return 2 + (InterfaceKind(block) == WirelessKind ? 2 : 0) + (AnsweredDirectly() ? 0 : 1);
}
