#pragma once

#include "core/discovery/WireFormat.h"

#include <istream>
#include <optional>
#include <string>
#include <vector>

// One network interface of a simulated module.
struct SimulatedInterface {
    WireFormat::KeyBytes mac{};
    std::uint8_t kind = 0;
    Ipv4Address configuredAddress;
    std::optional<Ipv4Address> currentAddress;
    // The address appended to a relayed reply: the one given, else the
    // current address, else the configured one.
    std::optional<Ipv4Address> relayAddress;
};

struct SimulatedModule {
    std::string name;
    WireFormat::KeyBytes deviceId{};
    std::string application;
    std::vector<SimulatedInterface> interfaces;
};

// Reads a modules file (format in tools/README-module-sim.md). On a mistake
// returns nothing and sets error to "line N: what is wrong".
std::optional<std::vector<SimulatedModule>> ParseModuleFile(std::istream& input, std::string& error);
