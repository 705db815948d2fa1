#include "core/capture/PcapngWriter.h"

#include "core/base/Bytes.h"

#include <algorithm>
#include <array>

namespace {

constexpr std::uint32_t SectionHeaderBlockType = 0x0A0D0D0A;
constexpr std::uint32_t InterfaceDescriptionBlockType = 0x00000001;
constexpr std::uint32_t EnhancedPacketBlockType = 0x00000006;
// Written in the file's own byte order, so a reader learns that order from it.
constexpr std::uint32_t ByteOrderMagic = 0x1A2B3C4D;
constexpr std::uint16_t MajorVersion = 1;
constexpr std::uint16_t MinorVersion = 0;
// The section's length is not known while datagrams are still appended.
constexpr std::uint64_t UnknownSectionLength = ~std::uint64_t{0};

constexpr std::uint16_t EndOfOptionsCode = 0;
constexpr std::uint16_t UserApplicationCode = 4;
constexpr std::uint16_t TimestampResolutionCode = 9;
constexpr std::uint16_t PacketFlagsCode = 2;
constexpr std::uint16_t InterfaceNameCode = 2;
// Timestamps count microseconds: 10 to the power -6 seconds.
constexpr std::uint8_t MicrosecondResolution = 6;
constexpr std::size_t MaxOptionLength = 0xFFFF;

// Type and total length at the start of a block, the total length again at
// its end.
constexpr std::size_t BlockHeadSize = 8;
constexpr std::size_t BlockTailSize = 4;
constexpr std::size_t OptionHeadSize = 4;
constexpr std::size_t EndOfOptionsSize = OptionHeadSize;
// Byte-order magic, two version numbers, the section length.
constexpr std::size_t SectionHeaderFixedSize = 16;
// Link type, two reserved bytes, snap length.
constexpr std::size_t InterfaceDescriptionFixedSize = 8;
// Interface id, timestamp high and low words, captured and original length.
constexpr std::size_t EnhancedPacketFixedSize = 20;
constexpr std::size_t PacketFlagsSize = 4;

constexpr std::uint8_t Ipv4VersionAndHeaderLength = 0x45;
// Don't Fragment: each datagram stands whole in the capture, as the socket
// handed it over, never as fragments.
constexpr std::uint16_t DontFragment = 0x4000;
constexpr std::uint8_t UdpProtocol = 17;
// A UDP checksum that computes to 0 is sent as its other form, all ones: 0
// would say the sender computed none.
constexpr std::uint16_t ZeroUdpChecksum = 0xFFFF;

// IPv4 header offsets.
constexpr std::size_t TotalLengthOffset = 2;
constexpr std::size_t IdentificationOffset = 4;
constexpr std::size_t FragmentOffset = 6;
constexpr std::size_t TimeToLiveOffset = 8;
constexpr std::size_t ProtocolOffset = 9;
constexpr std::size_t HeaderChecksumOffset = 10;
constexpr std::size_t SourceAddressOffset = 12;
constexpr std::size_t DestinationAddressOffset = 16;
// UDP header offsets, from the start of the UDP header.
constexpr std::size_t SourcePortOffset = 0;
constexpr std::size_t DestinationPortOffset = 2;
constexpr std::size_t UdpLengthOffset = 4;
constexpr std::size_t UdpChecksumOffset = 6;
// The pseudo-header the UDP checksum covers: both addresses, a zero byte, the
// protocol, the UDP length.
constexpr std::size_t PseudoHeaderSize = 12;
constexpr std::size_t PseudoHeaderProtocolOffset = 9;
constexpr std::size_t PseudoHeaderLengthOffset = 10;

constexpr std::size_t PaddedTo32Bits(std::size_t size) {
    return (size + 3) & ~std::size_t{3};
}

// Writes forward through bytes the caller has already made room for (and
// zeroed, which makes every padding byte).
class BlockCursor {
public:
    explicit BlockCursor(std::span<std::uint8_t> bytes) : bytes_(bytes) {}

    void Put16(std::uint16_t value) { WriteLittleEndian16(Take<2>(), value); }
    void Put32(std::uint32_t value) { WriteLittleEndian32(Take<4>(), value); }
    void Put64(std::uint64_t value) {
        Put32(static_cast<std::uint32_t>(value));
        Put32(static_cast<std::uint32_t>(value >> 32));
    }
    // Bytes followed by zeros to the next 32-bit boundary.
    void PutPadded(std::span<const std::uint8_t> data) {
        const auto target = bytes_.subspan(offset_, data.size());
        std::copy(data.begin(), data.end(), target.begin());
        offset_ += PaddedTo32Bits(data.size());
    }
    void PutOption(std::uint16_t code, std::span<const std::uint8_t> value) {
        Put16(code);
        Put16(static_cast<std::uint16_t>(value.size()));
        PutPadded(value);
    }
    void PutEndOfOptions() {
        Put16(EndOfOptionsCode);
        Put16(0);
    }
    std::span<std::uint8_t> TakeBytes(std::size_t count) {
        const auto taken = bytes_.subspan(offset_, count);
        offset_ += count;
        return taken;
    }

private:
    template <std::size_t Count>
    std::span<std::uint8_t, Count> Take() {
        const auto taken = bytes_.subspan(offset_).first<Count>();
        offset_ += Count;
        return taken;
    }

    std::span<std::uint8_t> bytes_;
    std::size_t offset_ = 0;
};

// Room for one block of blockSize bytes at the end of out, its type and its
// total length written at both ends; the cursor stands after the block head.
BlockCursor AppendBlock(std::vector<std::uint8_t>& out, std::uint32_t type, std::size_t blockSize) {
    const std::size_t start = out.size();
    out.resize(start + blockSize);
    const auto block = std::span(out).subspan(start, blockSize);
    const auto length = static_cast<std::uint32_t>(blockSize);
    WriteLittleEndian32(block.first<4>(), type);
    WriteLittleEndian32(block.subspan<4, 4>(), length);
    WriteLittleEndian32(block.last<BlockTailSize>(), length);
    return BlockCursor(block.subspan(BlockHeadSize, blockSize - BlockHeadSize - BlockTailSize));
}

// The sum of big-endian 16-bit words in ones' complement, an odd last byte
// taken as the high byte of a word; not yet folded to 16 bits.
std::uint64_t OnesComplementSum(std::span<const std::uint8_t> bytes, std::uint64_t sum = 0) {
    std::size_t index = 0;
    for (; index + 1 < bytes.size(); index += 2) {
        sum += (std::uint32_t{bytes[index]} << 8) | bytes[index + 1];
    }
    if (index < bytes.size()) {
        sum += std::uint32_t{bytes[index]} << 8;
    }
    return sum;
}

std::uint16_t FoldedChecksum(std::uint64_t sum) {
    while (sum > 0xFFFF) {
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return static_cast<std::uint16_t>(~sum);
}

// The IPv4 and UDP headers of a datagram, checksums included.
void WriteNetworkHeaders(std::span<std::uint8_t, PcapngWriter::Ipv4HeaderSize + PcapngWriter::UdpHeaderSize> headers,
                         const CapturedDatagram& datagram, std::uint16_t identification) {
    const auto ip = headers.first<PcapngWriter::Ipv4HeaderSize>();
    const auto udp = headers.last<PcapngWriter::UdpHeaderSize>();
    const auto udpLength = static_cast<std::uint16_t>(PcapngWriter::UdpHeaderSize + datagram.payload.size());
    const auto totalLength = static_cast<std::uint16_t>(PcapngWriter::Ipv4HeaderSize + udpLength);

    ip[0] = Ipv4VersionAndHeaderLength;
    WriteBigEndian16(ip.subspan<TotalLengthOffset, 2>(), totalLength);
    WriteBigEndian16(ip.subspan<IdentificationOffset, 2>(), identification);
    WriteBigEndian16(ip.subspan<FragmentOffset, 2>(), DontFragment);
    ip[TimeToLiveOffset] = PcapngWriter::TimeToLive;
    ip[ProtocolOffset] = UdpProtocol;
    datagram.source.address.ToNetworkBytes(ip.subspan<SourceAddressOffset, Ipv4Address::Size>());
    datagram.destination.address.ToNetworkBytes(ip.subspan<DestinationAddressOffset, Ipv4Address::Size>());
    WriteBigEndian16(ip.subspan<HeaderChecksumOffset, 2>(), FoldedChecksum(OnesComplementSum(ip)));

    WriteBigEndian16(udp.subspan<SourcePortOffset, 2>(), datagram.source.port);
    WriteBigEndian16(udp.subspan<DestinationPortOffset, 2>(), datagram.destination.port);
    WriteBigEndian16(udp.subspan<UdpLengthOffset, 2>(), udpLength);
    std::array<std::uint8_t, PseudoHeaderSize> pseudoHeader{};
    std::copy(ip.begin() + SourceAddressOffset, ip.begin() + DestinationAddressOffset + Ipv4Address::Size,
              pseudoHeader.begin());
    pseudoHeader[PseudoHeaderProtocolOffset] = UdpProtocol;
    WriteBigEndian16(std::span(pseudoHeader).subspan<PseudoHeaderLengthOffset, 2>(), udpLength);
    std::uint64_t sum = OnesComplementSum(pseudoHeader);
    sum = OnesComplementSum(udp, sum);
    sum = OnesComplementSum(datagram.payload, sum);
    const std::uint16_t checksum = FoldedChecksum(sum);
    WriteBigEndian16(udp.subspan<UdpChecksumOffset, 2>(), checksum == 0 ? ZeroUdpChecksum : checksum);
}

// A name cut to what an option holds, at the start of a UTF-8 character so
// that the name stays valid text.
std::string_view OptionText(std::string_view name) {
    if (name.size() <= MaxOptionLength) {
        return name;
    }
    std::size_t size = MaxOptionLength;
    while (size > 0 && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80) {
        --size;
    }
    return name.substr(0, size);
}

// An Interface Description Block of raw IPv4 with microsecond times, named
// when a name is given.
void AppendInterface(std::vector<std::uint8_t>& out, std::string_view name) {
    const std::array<std::uint8_t, 1> resolution{MicrosecondResolution};
    const std::size_t nameOptionSize = name.empty() ? 0 : OptionHeadSize + PaddedTo32Bits(name.size());
    BlockCursor interfaceBlock =
        AppendBlock(out, InterfaceDescriptionBlockType,
                    BlockHeadSize + InterfaceDescriptionFixedSize + nameOptionSize + OptionHeadSize +
                        PaddedTo32Bits(resolution.size()) + EndOfOptionsSize + BlockTailSize);
    interfaceBlock.Put16(PcapngWriter::LinkTypeIpv4);
    interfaceBlock.Put16(0);
    interfaceBlock.Put32(PcapngWriter::SnapLength);
    if (!name.empty()) {
        interfaceBlock.PutOption(InterfaceNameCode, AsBytes(name));
    }
    interfaceBlock.PutOption(TimestampResolutionCode, resolution);
    interfaceBlock.PutEndOfOptions();
}

}  // namespace

void PcapngWriter::AppendFileHead(std::vector<std::uint8_t>& out, std::string_view application) {
    const std::string_view name = OptionText(application);
    const std::size_t nameOptionSize = name.empty() ? 0 : OptionHeadSize + PaddedTo32Bits(name.size());
    BlockCursor section =
        AppendBlock(out, SectionHeaderBlockType,
                    BlockHeadSize + SectionHeaderFixedSize + nameOptionSize + EndOfOptionsSize + BlockTailSize);
    section.Put32(ByteOrderMagic);
    section.Put16(MajorVersion);
    section.Put16(MinorVersion);
    section.Put64(UnknownSectionLength);
    if (!name.empty()) {
        section.PutOption(UserApplicationCode, AsBytes(name));
    }
    section.PutEndOfOptions();
    AppendInterface(out, {});
}

std::size_t PcapngWriter::DatagramBlockSize(std::size_t payloadSize) {
    return BlockHeadSize + EnhancedPacketFixedSize + PaddedTo32Bits(Ipv4HeaderSize + UdpHeaderSize + payloadSize) +
           OptionHeadSize + PacketFlagsSize + EndOfOptionsSize + BlockTailSize;
}

bool PcapngWriter::AppendDatagram(std::vector<std::uint8_t>& out, const CapturedDatagram& datagram) {
    if (datagram.payload.size() > MaxPayloadSize || datagram.timeMicroseconds < 0) {
        return false;
    }
    std::uint32_t interfaceId = 0;
    if (const std::string_view name = OptionText(datagram.interfaceName); !name.empty()) {
        const auto known = std::find(interfaces_.begin(), interfaces_.end(), name);
        interfaceId = static_cast<std::uint32_t>(known - interfaces_.begin()) + 1;
        if (known == interfaces_.end()) {
            AppendInterface(out, name);
            interfaces_.emplace_back(name);
        }
    }
    const auto packetLength = static_cast<std::uint32_t>(Ipv4HeaderSize + UdpHeaderSize + datagram.payload.size());
    const auto time = static_cast<std::uint64_t>(datagram.timeMicroseconds);
    BlockCursor packet = AppendBlock(out, EnhancedPacketBlockType, DatagramBlockSize(datagram.payload.size()));
    packet.Put32(interfaceId);
    packet.Put32(static_cast<std::uint32_t>(time >> 32));
    packet.Put32(static_cast<std::uint32_t>(time));
    packet.Put32(packetLength);
    packet.Put32(packetLength);
    const auto data = packet.TakeBytes(PaddedTo32Bits(packetLength));
    WriteNetworkHeaders(data.first<Ipv4HeaderSize + UdpHeaderSize>(), datagram, identification_++);
    std::copy(datagram.payload.begin(), datagram.payload.end(), data.begin() + Ipv4HeaderSize + UdpHeaderSize);
    std::array<std::uint8_t, PacketFlagsSize> flags{};
    WriteLittleEndian32(flags, datagram.inbound ? InboundFlags : OutboundFlags);
    packet.PutOption(PacketFlagsCode, flags);
    packet.PutEndOfOptions();
    return true;
}
