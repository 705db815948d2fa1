/*
 * Reads and builds the datagrams of device discovery: replies, discovery queries and known-devices
 * queries, each told by the magic at its start. ApplyLoopbackRule goes first on a received
 * datagram, since it may cut the end off and change the sender. ParseReply then copies the fixed
 * block and the two texts, and small readers pick addresses, MACs and the interface kind out of
 * that block by offset. Parsers check lengths before they index and give an empty optional for a
 * datagram they refuse. The functions share no changing state.
 */
#include "core/discovery/WireFormat.h"

#include <algorithm>

namespace WireFormat {

namespace {

// The cast matters for magic bytes of 0x80 and above: where char is signed they would be negative
// and never equal the received byte.
bool StartsWith(std::span<const std::uint8_t> datagram, const std::array<char, MagicSize>& magic) {
    return datagram.size() >= MagicSize &&
           std::equal(magic.begin(), magic.end(), datagram.begin(),
                      [](char expected, std::uint8_t actual) { return static_cast<std::uint8_t>(expected) == actual; });
}

Ipv4Address AddressAt(const ReplyBlock& block, std::size_t offset) {
    return Ipv4Address::FromNetworkBytes(std::span(block).subspan(offset).first<Ipv4Address::Size>());
}

KeyBytes KeyAt(const ReplyBlock& block, std::size_t offset) {
    KeyBytes key{};
    std::copy_n(block.begin() + static_cast<std::ptrdiff_t>(offset), key.size(), key.begin());
    return key;
}

void PutAddress(ReplyBlock& block, std::size_t offset, Ipv4Address address) {
    address.ToNetworkBytes(std::span(block).subspan(offset).first<Ipv4Address::Size>());
}

void PutKey(ReplyBlock& block, std::size_t offset, const KeyBytes& key) {
    std::copy(key.begin(), key.end(), block.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

std::optional<DiscoveryReply> ParseReply(std::span<const std::uint8_t> datagram) {
    // A shorter datagram cannot hold the fixed part; the block's fields would
    // be partly missing.
    if (!StartsWith(datagram, ReplyMagic) || datagram.size() < FixedReplySize) {
        return std::nullopt;
    }
    DiscoveryReply reply;

    // BlockLength counts from the length field itself. The fixed part is
    // present, so the first 148 bytes from offset 5 are always inside the
    // datagram; a larger BlockLength takes just those, a smaller one fewer.
    const std::uint8_t* const blockStart = datagram.data() + BlockOffset;
    // Big-endian. Widening each byte first keeps a top byte of 0x80 or more out of int's sign bit.
    const std::uint32_t blockLength = (std::uint32_t{blockStart[0]} << 24) | (std::uint32_t{blockStart[1]} << 16) |
                                      (std::uint32_t{blockStart[2]} << 8) | std::uint32_t{blockStart[3]};
    // A length of 1000 copies 148 bytes, a length of 20 copies 20.
    const std::size_t copied = std::min<std::size_t>(blockLength, BlockSize);
    std::copy_n(blockStart, copied, reply.block.begin());

    // The texts start after the fixed part whatever BlockLength says.
    const auto texts = datagram.subspan(NameOffset);
    // Without a zero byte the name runs to the end of the datagram, and no application follows.
    const auto nameEnd = std::find(texts.begin(), texts.end(), std::uint8_t{0});
    const auto nameLength = std::min<std::size_t>(static_cast<std::size_t>(nameEnd - texts.begin()), MaxNameLength);
    reply.name.assign(reinterpret_cast<const char*>(texts.data()), nameLength);

    // The application text needs its own zero byte and at least two bytes
    // after the name's; the name's cut at 79 does not move that zero.
    if (nameEnd != texts.end() && texts.end() - nameEnd >= 3) {
        const auto application = std::span(nameEnd + 1, texts.end());
        // A missing closing zero is accepted; the text then runs to the datagram's end.
        const auto applicationEnd = std::find(application.begin(), application.end(), std::uint8_t{0});
        const auto applicationLength =
            std::min<std::size_t>(static_cast<std::size_t>(applicationEnd - application.begin()), MaxApplicationLength);
        reply.application = ':';
        reply.application.append(reinterpret_cast<const char*>(application.data()), applicationLength);
        // Compared after the cut and with the colon in front, so the constant must carry the colon
        // to match.
        if (reply.application == UnknownApplication) {
            reply.application.clear();
        }
    }
    return reply;
}

Ipv4Address ConfiguredAddress(const ReplyBlock& block) {
    return AddressAt(block, ConfiguredAddressOffset);
}

Ipv4Address CurrentAddress(const ReplyBlock& block) {
    return AddressAt(block, CurrentAddressOffset);
}

bool HasCurrentAddress(const ReplyBlock& block) {
    return block[CurrentAddressMarkerOffset] == CurrentAddressPresent;
}

KeyBytes InterfaceMac(const ReplyBlock& block) {
    return KeyAt(block, InterfaceMacOffset);
}

KeyBytes DeviceId(const ReplyBlock& block) {
    return KeyAt(block, DeviceIdOffset);
}

std::uint8_t InterfaceKind(const ReplyBlock& block) {
    return block[InterfaceKindOffset];
}

std::string_view InterfaceName(std::uint8_t kind) {
    static constexpr std::array<std::string_view, 3> names{"Ethernet", "WiFi", "Ethernet2"};
    // The remainder keeps an unknown kind inside the table: 3 reads as Ethernet, 4 as WiFi.
    return names[kind % names.size()];
}

// A module that sends no device id goes by the MAC of the interface that answered, so two
// interfaces with different MACs get two keys and are listed as two modules.
KeyBytes DeviceKey(const ReplyBlock& block) {
    const KeyBytes deviceId = DeviceId(block);
    const bool sent = std::any_of(deviceId.begin(), deviceId.end(), [](std::uint8_t byte) { return byte != 0; });
    return sent ? deviceId : InterfaceMac(block);
}

bool AnsweredDirectly(const ReplyBlock& block, Ipv4Address sender) {
    if (!HasCurrentAddress(block)) {
        return true;
    }
    return sender == CurrentAddress(block) || sender == ConfiguredAddress(block);
}

std::array<std::uint8_t, DiscoveryQuerySize> BuildDiscoveryQuery() {
    std::array<std::uint8_t, DiscoveryQuerySize> query{};
    std::copy(QueryMagic.begin(), QueryMagic.end(), query.begin());
    query[KindOffset] = QueryKind;
    return query;
}

// Only the last two MAC bytes travel. The flag is flipped into the fifth byte, not just set, so
// two different bytes stay different.
KnownEntry MakeKnownEntry(const KeyBytes& interfaceMac, bool answeredDirectly) {
    const std::uint8_t fifth = interfaceMac[4];
    return {answeredDirectly ? fifth : static_cast<std::uint8_t>(fifth ^ NotDirectFlag), interfaceMac[5]};
}

std::vector<std::uint8_t> BuildKnownDevicesQuery(std::span<const KnownEntry> entries) {
    const std::size_t count = std::min(entries.size(), MaxKnownEntries);
    // Entries past the limit are left out; three entries add six bytes to the base size.
    std::vector<std::uint8_t> query(KnownDevicesQueryBaseSize + KnownEntrySize * count, 0);
    std::copy(KnownDevicesMagic.begin(), KnownDevicesMagic.end(), query.begin());
    query[KindOffset] = KnownDevicesKind;
    auto out = query.begin() + KnownEntriesOffset;
    for (const KnownEntry& entry : entries.first(count)) {
        out = std::copy(entry.begin(), entry.end(), out);
    }
    // The five closing zero bytes are already there.
    return query;
}

bool IsDiscoveryQuery(std::span<const std::uint8_t> datagram) {
    return StartsWith(datagram, QueryMagic) && datagram.size() > KindOffset && datagram[KindOffset] == QueryKind;
}

std::optional<std::vector<KnownEntry>> ParseKnownDevicesQuery(std::span<const std::uint8_t> datagram) {
    // An entry may itself be two zero bytes, so the count comes from the
    // length, not from the closing zeros.
    if (!StartsWith(datagram, KnownDevicesMagic) || datagram.size() < KnownDevicesQueryBaseSize ||
        datagram[KindOffset] != KnownDevicesKind ||
        (datagram.size() - KnownDevicesQueryBaseSize) % KnownEntrySize != 0) {
        return std::nullopt;
    }
    // The length test above keeps this subtraction from wrapping; a query of just the base size
    // gives an empty list, not a refusal.
    const std::size_t count = (datagram.size() - KnownDevicesQueryBaseSize) / KnownEntrySize;
    std::vector<KnownEntry> entries(count);
    for (std::size_t index = 0; index < count; ++index) {
        const std::size_t offset = KnownEntriesOffset + index * KnownEntrySize;
        entries[index] = {datagram[offset], datagram[offset + 1]};
    }
    return entries;
}

std::vector<std::uint8_t> BuildReply(const ReplyFields& fields) {
    ReplyBlock block{};
    // BlockSize is 148 and fits the last byte of the big-endian length, so the three above stay
    // zero.
    block[BlockLengthOffset + 3] = static_cast<std::uint8_t>(BlockSize);
    PutAddress(block, ConfiguredAddressOffset, fields.configuredAddress);
    PutKey(block, InterfaceMacOffset, fields.interfaceMac);
    PutKey(block, DeviceIdOffset, fields.deviceId);
    block[InterfaceKindOffset] = fields.interfaceKind;
    if (fields.currentAddress) {
        block[CurrentAddressMarkerOffset] = CurrentAddressPresent;
        PutAddress(block, CurrentAddressOffset, *fields.currentAddress);
    }

    std::vector<std::uint8_t> reply(ReplyMagic.begin(), ReplyMagic.end());
    // Fills the byte between magic and block, which puts the block at offset 5, where ParseReply
    // reads it.
    reply.push_back(0);
    reply.insert(reply.end(), block.begin(), block.end());
    reply.insert(reply.end(), fields.name.begin(), fields.name.end());
    reply.push_back(0);
    // Goes in without a colon, as ParseReply adds one: x comes back as :x, and an empty text as
    // none, for only two zeros remain from the name's end.
    reply.insert(reply.end(), fields.application.begin(), fields.application.end());
    reply.push_back(0);
    return reply;
}

std::optional<ReceivedDatagram> ApplyLoopbackRule(std::span<const std::uint8_t> datagram, Ipv4Address sender) {
    if (sender != Ipv4Address::Loopback()) {
        return ReceivedDatagram{datagram, sender};
    }
    // The module's address rides in the last four bytes.
    if (datagram.size() < Ipv4Address::Size) {
        return std::nullopt;
    }
    // Of 160 bytes, the first 156 are the datagram proper and the last 4 the address. The result
    // views the caller's buffer, which must outlive it.
    const std::size_t length = datagram.size() - Ipv4Address::Size;
    const Ipv4Address module = Ipv4Address::FromNetworkBytes(datagram.subspan(length).first<Ipv4Address::Size>());
    return ReceivedDatagram{datagram.first(length), module};
}

}  // namespace WireFormat
