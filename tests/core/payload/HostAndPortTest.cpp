/*
 * Checks which texts are read as a host and a port, and that an accepted one is written back
 * unchanged. The table pairs each text with the value it must give, or with nothing where it must
 * be refused.
 */
#include "core/payload/HostAndPort.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

TEST(HostAndPort, IsAHostAndAPortFromOneTo65535) {
    // A port is refused for its spelling as well as its value: 000502 would be 502, yet it gives
    // nothing.
    const struct {
        const char* text;
        std::optional<HostAndPort> read;
    } cases[] = {
        {"10.0.0.7:502", HostAndPort{"10.0.0.7", 502}},
        {"board-1.lab_net:65535", HostAndPort{"board-1.lab_net", 65535}},
        {"localhost:1", HostAndPort{"localhost", 1}},
        {"10.0.0.7", std::nullopt},
        {"10.0.0.7:", std::nullopt},
        {":502", std::nullopt},
        {"10.0.0.7:0", std::nullopt},
        {"10.0.0.7:65536", std::nullopt},
        {"10.0.0.7:000502", std::nullopt},
        {"10.0.0.7:+5", std::nullopt},
        {"10.0.0.7: 5", std::nullopt},
        {"a b:5", std::nullopt},
        {"::1:5", std::nullopt},
        {"h\xC3\xA9:5", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HostAndPort::Parse(c.text), c.read) << c.text;
        if (c.read) {
            EXPECT_EQ(c.read->ToString(), c.text);
        }
    }
    // These two lines fix the longest host at 253 characters; the port is the same in both.
    EXPECT_FALSE(HostAndPort::Parse(std::string(254, 'h') + ":5"));
    EXPECT_TRUE(HostAndPort::Parse(std::string(253, 'h') + ":5"));
}

}  // namespace
