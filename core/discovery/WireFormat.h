#pragma once

#include "core/base/Ipv4Endpoint.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The three datagrams that find Corvane modules: the DiscoveryQuery the Find
// dialog broadcasts, the DiscoveryReply each module interface answers with, and
// the KnownDevicesQuery that lists the interfaces already heard. Every
// multi-byte number is big-endian; addresses are four bytes, first octet first.

namespace WireFormat {

// The fixed part of a reply is 153 bytes; the query has the same size.
constexpr std::size_t FixedReplySize = 153;
constexpr std::size_t DiscoveryQuerySize = FixedReplySize;
constexpr std::size_t MagicSize = 4;
constexpr std::size_t KindOffset = 4;

constexpr std::array<char, MagicSize> QueryMagic{'V', 'A', 'N', 'E'};
constexpr std::array<char, MagicSize> KnownDevicesMagic{'V', 'A', 'N', '2'};
constexpr std::array<char, MagicSize> ReplyMagic{'C', 'O', 'R', 'V'};
constexpr std::uint8_t QueryKind = 'R';
constexpr std::uint8_t KnownDevicesKind = 'V';

// A KnownDevicesQuery: magic, kind, the entries, then four zero bytes that end
// the list and one more zero byte.
constexpr std::size_t KnownEntriesOffset = 5;
constexpr std::size_t KnownEntrySize = 2;
constexpr std::size_t KnownListEndSize = 5;
constexpr std::size_t KnownDevicesQueryBaseSize = KnownEntriesOffset + KnownListEndSize;
// 749 entries make a query of 1508 bytes.
constexpr std::size_t MaxKnownEntries = 749;
// A record that was not answered directly has the top bit of its entry's first
// byte flipped.
constexpr std::uint8_t NotDirectFlag = 0x80;

// The reply block: bytes 5 to 152 of a reply, kept whole by the device list.
constexpr std::size_t BlockOffset = 5;
constexpr std::size_t BlockSize = 148;
// Offsets inside the block.
constexpr std::size_t BlockLengthOffset = 0;
constexpr std::size_t ConfiguredAddressOffset = 4;
constexpr std::size_t InterfaceMacOffset = 107;
constexpr std::size_t DeviceIdOffset = 118;
constexpr std::size_t InterfaceKindOffset = 124;
constexpr std::size_t CurrentAddressMarkerOffset = 125;
constexpr std::size_t CurrentAddressOffset = 126;
constexpr std::uint8_t CurrentAddressPresent = 0xAA;

// The device name follows the fixed part, then the application text; each
// ends in a zero byte.
constexpr std::size_t NameOffset = FixedReplySize;
constexpr std::size_t MaxNameLength = 79;
constexpr std::size_t MaxApplicationLength = 199;
// An application text that reads exactly this is shown as none.
constexpr std::string_view UnknownApplication = ":Unknown";

// The kind byte whose raw value marks a wireless interface.
constexpr std::uint8_t WirelessKind = 1;

using ReplyBlock = std::array<std::uint8_t, BlockSize>;
// A DeviceKey, a DeviceId or an InterfaceMac.
using KeyBytes = std::array<std::uint8_t, 6>;
using KnownEntry = std::array<std::uint8_t, KnownEntrySize>;
// The ports of the discovery protocol: modules listen on the first; the Find
// dialog listens on it too, or on the second when the first is taken.
constexpr std::uint16_t DiscoveryPort = 24817;
constexpr std::uint16_t FallbackPort = 24818;

// A received datagram and the module that sent it.
struct ReceivedDatagram {
    std::span<const std::uint8_t> bytes;
    Ipv4Address sender;
};
// A relay on this machine hands a module's reply over from 127.0.0.1 with the
// module's address in its last four bytes: those bytes become the sender and
// the datagram is four bytes shorter. A datagram from 127.0.0.1 too short to
// carry an address gives nothing; any other sender passes unchanged.
std::optional<ReceivedDatagram> ApplyLoopbackRule(std::span<const std::uint8_t> datagram, Ipv4Address sender);

// What a reply brings to the device list.
struct DiscoveryReply {
    std::string name;         // at most 79 characters
    std::string application;  // empty, or a colon and at most 199 characters
    ReplyBlock block{};
};

// Reads a datagram as a DiscoveryReply. Nothing for a datagram that does not
// start with "CORV" or is shorter than the fixed part. Never reads outside the
// datagram; a BlockLength below 148 leaves the rest of the block zero.
std::optional<DiscoveryReply> ParseReply(std::span<const std::uint8_t> datagram);

// Block fields.
Ipv4Address ConfiguredAddress(const ReplyBlock& block);
Ipv4Address CurrentAddress(const ReplyBlock& block);
bool HasCurrentAddress(const ReplyBlock& block);
KeyBytes InterfaceMac(const ReplyBlock& block);
KeyBytes DeviceId(const ReplyBlock& block);
std::uint8_t InterfaceKind(const ReplyBlock& block);
// "Ethernet", "WiFi" or "Ethernet2" by the kind modulo 3.
std::string_view InterfaceName(std::uint8_t kind);

// The DeviceId, or the InterfaceMac when the module sends no DeviceId.
KeyBytes DeviceKey(const ReplyBlock& block);
// True unless the reply carries a current address and came from an address
// that is neither that one nor the configured one.
bool AnsweredDirectly(const ReplyBlock& block, Ipv4Address sender);

std::array<std::uint8_t, DiscoveryQuerySize> BuildDiscoveryQuery();
KnownEntry MakeKnownEntry(const KeyBytes& interfaceMac, bool answeredDirectly);
// Takes the first MaxKnownEntries entries and leaves out the rest.
std::vector<std::uint8_t> BuildKnownDevicesQuery(std::span<const KnownEntry> entries);

// The modules' side, used by the module simulator and by tests.
bool IsDiscoveryQuery(std::span<const std::uint8_t> datagram);
std::optional<std::vector<KnownEntry>> ParseKnownDevicesQuery(std::span<const std::uint8_t> datagram);

// What one module interface says about itself.
struct ReplyFields {
    KeyBytes deviceId{};
    KeyBytes interfaceMac{};
    std::uint8_t interfaceKind = 0;
    Ipv4Address configuredAddress;
    std::optional<Ipv4Address> currentAddress;  // sent with the 0xAA marker
    std::string name;
    std::string application;  // without the colon; empty sends none
};
// A well-formed reply: "CORV", a block whose BlockLength is 148, the name and
// the application text, each ending in a zero byte.
std::vector<std::uint8_t> BuildReply(const ReplyFields& fields);

}  // namespace WireFormat
