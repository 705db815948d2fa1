#pragma once

#include "tools/ModuleFile.h"

#include <cstdint>
#include <span>
#include <vector>

// What simulated modules answer to a datagram: every interface answers a
// DiscoveryQuery; a KnownDevicesQuery only the interfaces it does not list;
// anything else gets no answer. Relayed replies carry the interface's address
// in four more bytes at their end, the way a relay on the Find dialog's own
// machine hands them over from 127.0.0.1.
class ModuleResponder {
public:
    ModuleResponder(std::vector<SimulatedModule> modules, bool relay);

    std::vector<std::vector<std::uint8_t>> RepliesTo(std::span<const std::uint8_t> datagram) const;

    // One interface's reply, relayed or not as the responder was made.
    std::vector<std::uint8_t> ReplyFor(const SimulatedModule& module, const SimulatedInterface& interface) const;

    const std::vector<SimulatedModule>& modules() const { return modules_; }

private:
    std::vector<SimulatedModule> modules_;
    bool relay_;
};
