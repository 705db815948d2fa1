/*
 * Converts a group between its written form and its fields. Parse cuts the text at the first
 * comma: the head gives interface and address, the rest one source per item. The first fault met
 * is returned, so the order of the checks decides which error a text with several gets. ToString
 * writes the same parts back in the same order.
 */
#include "core/multicast/MulticastGroup.h"

#include <algorithm>

namespace {

constexpr std::string_view EveryInterface = "all";
constexpr std::string_view SourceKey = "source=";

// A sender's own address: none of the wildcard, the group addresses or the
// broadcast address ever sends.
bool IsSenderAddress(Ipv4Address address) {
    return !address.IsUnspecified() && !address.IsMulticast() && address != Ipv4Address::Broadcast();
}

}  // namespace

std::variant<MulticastGroup, MulticastGroup::ParseError> MulticastGroup::Parse(std::string_view text) {
    // Without a comma, npos becomes the text's size, so head is everything and rest is empty.
    const std::size_t comma = std::min(text.find(','), text.size());
    std::string_view head = text.substr(0, comma);
    std::string_view rest = text.substr(comma);

    MulticastGroup parsed;
    if (const std::size_t at = head.find('@'); at != std::string_view::npos) {
        const std::string_view name = head.substr(at + 1);
        if (name.empty() || name.size() > LongestInterfaceName || name.find('@') != std::string_view::npos) {
            return ParseError::BadInterface;
        }
        // "@all" leaves interfaceName empty, so the result equals a group written without an
        // interface.
        if (name != EveryInterface) {
            parsed.interfaceName = std::string(name);
        }
        head = head.substr(0, at);
    }
    const auto group = Ipv4Address::ParseDotted(head);
    if (!group) {
        return ParseError::BadGroup;
    }
    if (!group->IsMulticast()) {
        return ParseError::NotMulticast;
    }
    parsed.group = *group;

    while (!rest.empty()) {
        // rest starts with a comma here. A trailing comma leaves an empty item, which fails the
        // key test below.
        rest.remove_prefix(1);
        const std::size_t next = std::min(rest.find(','), rest.size());
        const std::string_view item = rest.substr(0, next);
        rest = rest.substr(next);
        if (!item.starts_with(SourceKey)) {
            return ParseError::UnknownKey;
        }
        const auto source = Ipv4Address::ParseDotted(item.substr(SourceKey.size()));
        if (!source || !IsSenderAddress(*source)) {
            return ParseError::BadSource;
        }
        // A repeated source is skipped before the count is tested, so a duplicate after the 64th
        // is still accepted.
        if (std::find(parsed.sources.begin(), parsed.sources.end(), *source) != parsed.sources.end()) {
            continue;
        }
        if (parsed.sources.size() == MostSources) {
            return ParseError::TooManySources;
        }
        parsed.sources.push_back(*source);
    }
    return parsed;
}

std::string MulticastGroup::ToString() const {
    std::string text = group.ToDotted();
    if (!interfaceName.empty()) {
        text += '@';
        text += interfaceName;
    }
    for (const Ipv4Address& source : sources) {
        text += ',';
        text += SourceKey;
        text += source.ToDotted();
    }
    return text;
}
