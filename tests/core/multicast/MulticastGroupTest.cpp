/*
 * Checks how a multicast group, written as an address, an optional @interface and comma-separated
 * source= options, is read and written back. MulticastGroup::Parse returns a variant holding
 * either the group or one ParseError, and the tests compare what it holds; ToString gives the text
 * back. One table covers accepted texts, another the error for each mistake, and the last test the
 * limits on name length and source count.
 */
#include "core/multicast/MulticastGroup.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace {

using ParseError = MulticastGroup::ParseError;

TEST(MulticastGroup, ReadsGroupInterfaceAndSources) {
    const struct {
        const char* text;
        MulticastGroup read;
        // The written form, where it is not the text itself.
        const char* written = nullptr;
    } cases[] = {
        {"239.1.2.3", {{239, 1, 2, 3}, "", {}}},
        {"224.0.0.0", {{224, 0, 0, 0}, "", {}}},
        {"239.255.255.255@all", {{239, 255, 255, 255}, "", {}}, "239.255.255.255"},
        {"239.1.2.3@eth1", {{239, 1, 2, 3}, "eth1", {}}},
        {"239.1.2.3@Ethernet 2", {{239, 1, 2, 3}, "Ethernet 2", {}}},
        {"232.1.1.1,source=10.0.0.2", {{232, 1, 1, 1}, "", {{10, 0, 0, 2}}}},
        {"232.1.1.1@wlb,source=10.0.0.2,source=10.0.0.3", {{232, 1, 1, 1}, "wlb", {{10, 0, 0, 2}, {10, 0, 0, 3}}}},
        // A source written twice is one source.
        {"232.1.1.1,source=10.0.0.2,source=10.0.0.2",
         {{232, 1, 1, 1}, "", {{10, 0, 0, 2}}},
         "232.1.1.1,source=10.0.0.2"},
    };
    for (const auto& c : cases) {
        const auto parsed = MulticastGroup::Parse(c.text);
        ASSERT_TRUE(std::holds_alternative<MulticastGroup>(parsed)) << c.text;
        EXPECT_EQ(std::get<MulticastGroup>(parsed), c.read) << c.text;
        EXPECT_EQ(c.read.ToString(), c.written ? c.written : c.text);
    }
}

TEST(MulticastGroup, NamesWhatIsWrongWithAGroup) {
    const struct {
        const char* text;
        ParseError error;
    } cases[] = {
        {"", ParseError::BadGroup},
        {"239.1.2", ParseError::BadGroup},
        {"group@eth0", ParseError::BadGroup},
        {"223.255.255.255", ParseError::NotMulticast},
        {"240.0.0.1", ParseError::NotMulticast},
        {"255.255.255.255", ParseError::NotMulticast},
        {"10.0.0.1@eth0", ParseError::NotMulticast},
        {"239.1.2.3@", ParseError::BadInterface},
        {"239.1.2.3@eth0@eth1", ParseError::BadInterface},
        {"239.1.2.3,", ParseError::UnknownKey},
        {"239.1.2.3,ttl=3", ParseError::UnknownKey},
        {"239.1.2.3,source=", ParseError::BadSource},
        {"239.1.2.3,source=10.0.0", ParseError::BadSource},
        {"239.1.2.3,source=0.0.0.0", ParseError::BadSource},
        {"239.1.2.3,source=239.1.2.4", ParseError::BadSource},
        {"239.1.2.3,source=255.255.255.255", ParseError::BadSource},
        {"239.1.2.3,source=10.0.0.2,", ParseError::UnknownKey},
        // The interface comes before the sources.
        {"239.1.2.3,source=10.0.0.2@eth0", ParseError::BadSource},
    };
    for (const auto& c : cases) {
        const auto parsed = MulticastGroup::Parse(c.text);
        ASSERT_TRUE(std::holds_alternative<ParseError>(parsed)) << c.text;
        EXPECT_EQ(std::get<ParseError>(parsed), c.error) << c.text;
    }
}

TEST(MulticastGroup, BoundsTheInterfaceNameAndTheSources) {
    const std::string longest(MulticastGroup::LongestInterfaceName, 'i');
    EXPECT_TRUE(std::holds_alternative<MulticastGroup>(MulticastGroup::Parse("239.1.2.3@" + longest)));
    EXPECT_EQ(std::get<ParseError>(MulticastGroup::Parse("239.1.2.3@" + longest + "i")), ParseError::BadInterface);

    std::string text = "232.1.1.1";
    for (std::size_t index = 1; index <= MulticastGroup::MostSources; ++index) {
        text += ",source=10.0." + std::to_string(index / 256) + "." + std::to_string(index % 256);
    }
    const auto most = MulticastGroup::Parse(text);
    ASSERT_TRUE(std::holds_alternative<MulticastGroup>(most));
    EXPECT_EQ(std::get<MulticastGroup>(most).sources.size(), MulticastGroup::MostSources);
    EXPECT_EQ(std::get<ParseError>(MulticastGroup::Parse(text + ",source=10.1.0.1")), ParseError::TooManySources);
}

}  // namespace
