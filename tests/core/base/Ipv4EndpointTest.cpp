/*
 * Checks IPv4 addresses and endpoints in the forms they are converted to and from: dotted text,
 * octets, a host-order number, network bytes and the bytes of a socket address. The expected
 * values are literals, so a byte order that is wrong in the same way in both directions still
 * shows. The big-endian helpers are tested on their own at the end.
 */
#include "core/base/Ipv4Endpoint.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

namespace {

// Each form of one address, as the border that uses it holds it.
struct AddressForms {
    const char* dotted;
    Ipv4Address::Octets octets;
    std::uint32_t hostOrder;  // first octet most significant
};

constexpr AddressForms addresses[] = {
    {"192.168.1.20", {192, 168, 1, 20}, 0xC0A80114u},
    {"0.0.0.0", {0, 0, 0, 0}, 0u},
    {"255.254.253.252", {255, 254, 253, 252}, 0xFFFEFDFCu},
    {"10.0.0.7", {10, 0, 0, 7}, 0x0A000007u},
    {"127.0.0.1", {127, 0, 0, 1}, 0x7F000001u},
};

TEST(Ipv4Address, EveryFormNamesTheSameAddressFirstOctetFirst) {
    for (const AddressForms& forms : addresses) {
        const Ipv4Address address(forms.octets);
        EXPECT_EQ(address.ToDotted(), forms.dotted);
        EXPECT_EQ(Ipv4Address::ParseDotted(forms.dotted), address) << forms.dotted;
        EXPECT_EQ(address.ToHostOrder(), forms.hostOrder) << forms.dotted;
        EXPECT_EQ(Ipv4Address::FromHostOrder(forms.hostOrder), address) << forms.dotted;

        std::array<std::uint8_t, 4> wire{};
        address.ToNetworkBytes(wire);
        EXPECT_EQ(wire, forms.octets) << forms.dotted;
        EXPECT_EQ(Ipv4Address::FromNetworkBytes(wire), address) << forms.dotted;
    }
}

TEST(Ipv4Address, DottedTextIsFourDecimalOctetsAndNothingElse) {
    for (const char* bad : {"", "1.2.3", "1.2.3.4.", "1.2.3.256", "1..2.3", "a.b.c.d", "1.2.3.4 ", " 1.2.3.4",
                            "-1.2.3.4", "+1.2.3.4", "1.2.3.0004", "1.2.3.4\n", "0x1.2.3.4"}) {
        EXPECT_FALSE(Ipv4Address::ParseDotted(bad)) << '"' << bad << '"';
    }
    // Leading zeros are accepted while an octet has at most three digits: 001 reads as 1 and 000
    // as 0, but 0004 above is refused.
    EXPECT_EQ(Ipv4Address::ParseDotted("001.02.3.000"), Ipv4Address(1, 2, 3, 0));
}

TEST(Ipv4Endpoint, SocketAddressBytesAreTheSystemsLayout) {
    // The port 24817 is 0x60F1, two different bytes, so a port written in the wrong order would
    // show.
    const Ipv4Endpoint endpoint{{192, 168, 1, 20}, 24817};
    const Ipv4Endpoint::SocketAddressBytes bytes = endpoint.ToSocketAddressBytes();
    // Family 2 in the host's order (little-endian here and on Windows), the
    // port and the address in network order, eight zero bytes.
    const Ipv4Endpoint::SocketAddressBytes expected{2, 0, 0x60, 0xF1, 192, 168, 1, 20, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(bytes, expected);
    EXPECT_EQ(Ipv4Endpoint::FromSocketAddressBytes(bytes), endpoint);
    EXPECT_EQ(endpoint.ToString(), "192.168.1.20:24817");

    // Only the family byte changes, from 2 to 10, so nothing else can be the reason for the
    // refusal.
    Ipv4Endpoint::SocketAddressBytes otherFamily = expected;
    otherFamily[0] = 10;
    EXPECT_FALSE(Ipv4Endpoint::FromSocketAddressBytes(otherFamily));
}

TEST(BigEndian, NumbersGoMostSignificantByteFirst) {
    std::array<std::uint8_t, 4> bytes{};
    WriteBigEndian32(bytes, 0x01020304u);
    EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_EQ(ReadBigEndian32(bytes), 0x01020304u);
    std::array<std::uint8_t, 2> pair{};
    WriteBigEndian16(pair, 0xABCD);
    EXPECT_EQ(pair, (std::array<std::uint8_t, 2>{0xAB, 0xCD}));
    EXPECT_EQ(ReadBigEndian16(pair), 0xABCD);
}

}  // namespace
