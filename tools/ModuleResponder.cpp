/*
 * Works out which simulated interfaces answer a datagram and builds their replies. RepliesTo sorts
 * the datagram into one of two queries or neither, then goes through the modules in their given
 * order and has ReplyFor build one reply for each interface that answers. Both are const and leave
 * the sending to the caller, so the same datagram gives the same replies each time.
 */
#include "tools/ModuleResponder.h"

#include <algorithm>
#include <utility>

using namespace WireFormat;

namespace {

// An entry lists the interface whether or not its top bit marks the interface
// as not answered directly.
bool Lists(const std::vector<KnownEntry>& entries, const KeyBytes& mac) {
    return std::any_of(entries.begin(), entries.end(), [&mac](const KnownEntry& entry) {
        return entry == MakeKnownEntry(mac, true) || entry == MakeKnownEntry(mac, false);
    });
}

}  // namespace

ModuleResponder::ModuleResponder(std::vector<SimulatedModule> modules, bool relay)
    : modules_(std::move(modules)), relay_(relay) {}

std::vector<std::vector<std::uint8_t>> ModuleResponder::RepliesTo(std::span<const std::uint8_t> datagram) const {
    std::vector<std::vector<std::uint8_t>> replies;
    const bool discovery = IsDiscoveryQuery(datagram);
    const auto known = discovery ? std::nullopt : ParseKnownDevicesQuery(datagram);
    if (!discovery && !known) {
        return replies;
    }
    for (const SimulatedModule& module : modules_) {
        // Replies go by interface, not by module: a module with two interfaces can give two, with
        // the same device id but each with its own MAC.
        for (const SimulatedInterface& interface : module.interfaces) {
            // known is empty for a discovery query, and testing discovery first keeps it from
            // being dereferenced then.
            if (discovery || !Lists(*known, interface.mac)) {
                replies.push_back(ReplyFor(module, interface));
            }
        }
    }
    return replies;
}

std::vector<std::uint8_t> ModuleResponder::ReplyFor(const SimulatedModule& module,
                                                    const SimulatedInterface& interface) const {
    ReplyFields fields;
    fields.deviceId = module.deviceId;
    fields.interfaceMac = interface.mac;
    fields.interfaceKind = interface.kind;
    fields.configuredAddress = interface.configuredAddress;
    fields.currentAddress = interface.currentAddress;
    fields.name = module.name;
    fields.application = module.application;
    std::vector<std::uint8_t> reply = BuildReply(fields);
    if (relay_) {
        // Goes on after BuildReply has finished, so the octets are the last four bytes of the
        // datagram.
        const Ipv4Address from =
            interface.relayAddress.value_or(interface.currentAddress.value_or(interface.configuredAddress));
        const auto octets = from.octets();
        reply.insert(reply.end(), octets.begin(), octets.end());
    }
    return reply;
}
