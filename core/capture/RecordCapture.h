#pragma once

#include "core/capture/PcapngWriter.h"
#include "core/packetlog/PacketRecord.h"

// A record as a capture keeps it: a received one from its peer to the local
// end it arrived at, on its interface; a sent one from the local end to its
// peer.
inline CapturedDatagram CaptureOf(const PacketRecord& record) {
    const bool inbound = record.direction() != Tx;
    const Ipv4Endpoint& local = record.stamp().local;
    return CapturedDatagram{record.stamp().timeMicroseconds, inbound, inbound ? record.peer() : local,
                            inbound ? local : record.peer(), record.payload(), record.stamp().interfaceName};
}
