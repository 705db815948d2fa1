// Parses arbitrary text as a multicast group, as `listen --join` and the
// settings file hand it over, and checks what must hold for any text: a group
// that parsed is a multicast address with senders' addresses as sources, each
// once, and its written form reads back to the same group.
#include "FuzzCheck.h"

#include "core/multicast/MulticastGroup.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = MulticastGroup::Parse(text);
    const auto* group = std::get_if<MulticastGroup>(&parsed);
    if (group == nullptr) {
        return 0;
    }
    FUZZ_CHECK(group->group.IsMulticast());
    FUZZ_CHECK(group->interfaceName.size() <= MulticastGroup::LongestInterfaceName);
    FUZZ_CHECK(group->sources.size() <= MulticastGroup::MostSources);
    for (auto source = group->sources.begin(); source != group->sources.end(); ++source) {
        FUZZ_CHECK(!source->IsMulticast() && !source->IsUnspecified());
        FUZZ_CHECK(std::find(source + 1, group->sources.end(), *source) == group->sources.end());
    }
    const auto again = MulticastGroup::Parse(group->ToString());
    FUZZ_CHECK(std::holds_alternative<MulticastGroup>(again) && std::get<MulticastGroup>(again) == *group);
    return 0;
}
