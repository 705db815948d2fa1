#pragma once

#include "core/base/Ipv4Endpoint.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A multicast group the terminal socket is a member of, as a user writes it:
// "GROUP[@INTERFACE][,source=ADDR]...". Without an interface (or with
// "@all") it is joined on every interface that is up with an IPv4 address;
// without a source it takes the group's datagrams from any sender, with
// sources only theirs.
struct MulticastGroup {
    // Names a system gives its interfaces are short (Linux: 15 bytes;
    // Windows' friendly names reach 256 characters).
    static constexpr std::size_t LongestInterfaceName = 256;
    // More sources than a system keeps for one group (Linux: 10 by default)
    // are refused there; far more is no group a user wrote.
    static constexpr std::size_t MostSources = 64;

    enum class ParseError {
        // The group is no dotted IPv4 address.
        BadGroup,
        // The group is an address outside 224.0.0.0/4.
        NotMulticast,
        // "@" with nothing after it, or a name with ',' or '@' in it.
        BadInterface,
        // A source that is no dotted IPv4 address, or no sender's address.
        BadSource,
        // A ",KEY=VALUE" whose key is not "source", or a ',' with nothing
        // after it.
        UnknownKey,
        TooManySources,
    };

    Ipv4Address group;
    // Empty: every interface.
    std::string interfaceName;
    // Empty: any source. Each only once, in the order written.
    std::vector<Ipv4Address> sources;

    bool everyInterface() const { return interfaceName.empty(); }
    bool sourceSpecific() const { return !sources.empty(); }

    static std::variant<MulticastGroup, ParseError> Parse(std::string_view text);
    // The written form, which Parse reads back to the same group: no
    // interface for every interface.
    std::string ToString() const;

    bool operator==(const MulticastGroup&) const = default;
};
