/*
 * Reads a whole capture file through libpcap into endpoints and payloads that a test can compare.
 * Only complete UDP packets over IPv4 without options are taken; a file that does not open, or
 * that holds another kind of packet, fails the running test and gives nothing.
 */
#pragma once

#include "core/base/Ipv4Endpoint.h"

#include <gtest/gtest.h>
#include <pcap/pcap.h>

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

// One packet of a capture file, as libpcap reads it.
struct CapturedPacket {
    Ipv4Endpoint source;
    Ipv4Endpoint destination;
    QByteArray payload;
};

// Every packet of a capture file, read by libpcap; nothing when it cannot
// read the file.
inline std::optional<std::vector<CapturedPacket>> ReadCapture(const QString& path) {
    char error[PCAP_ERRBUF_SIZE] = {};
    pcap_t* capture = pcap_open_offline(path.toLocal8Bit().constData(), error);
    if (capture == nullptr) {
        ADD_FAILURE() << error;
        return std::nullopt;
    }
    std::vector<CapturedPacket> packets;
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    // The offsets below count from the first byte of the IP header, so the link type must be one
    // without a header before it.
    bool wellFormed = pcap_datalink(capture) == DLT_IPV4;
    while (wellFormed && pcap_next_ex(capture, &header, &data) == 1) {
        // IPv4 without options, then UDP.
        wellFormed = header->caplen == header->len && header->caplen >= 28 && data[0] == 0x45 && data[9] == 17;
        if (wellFormed) {
            const auto octets = [&](int offset) {
                return Ipv4Address(data[offset], data[offset + 1], data[offset + 2], data[offset + 3]);
            };
            const auto port = [&](int offset) {
                return static_cast<std::uint16_t>((data[offset] << 8) | data[offset + 1]);
            };
            // The payload is copied, since libpcap's data holds only until the next read or the
            // close. It starts at 28, after 20 bytes of IPv4 header and 8 of UDP.
            packets.push_back({{octets(12), port(20)},
                               {octets(16), port(22)},
                               QByteArray(reinterpret_cast<const char*>(data + 28), header->caplen - 28)});
        }
    }
    pcap_close(capture);
    if (!wellFormed) {
        ADD_FAILURE() << "not a capture of UDP over IPv4: " << path.toStdString();
        return std::nullopt;
    }
    return packets;
}
