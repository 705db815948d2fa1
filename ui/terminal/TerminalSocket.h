#pragma once

#include "core/base/Ipv4Endpoint.h"
#include "core/base/TrafficCounters.h"
#include "core/capture/PcapngWriter.h"
#include "core/packetlog/PacketRecord.h"
#include "ui/system/DatagramSocket.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <variant>

// The terminal's UDP endpoint: bound to the local port on every local IPv4
// address, broadcast allowed. Every datagram that arrives is handed to the
// receive handler; one of 1 to 2048 bytes also as a received record. It
// counts what it received, sent and lost from the moment it was made.
class TerminalSocket {
public:
    // The longest datagram that becomes a record.
    static constexpr std::size_t LongestShownDatagram = 2048;
    // Asked of the system for the receive queue, so that a burst is not lost
    // before it is read.
    static constexpr int ReceiveQueueBytes = 8 * 1024 * 1024;
    // Datagrams read for one read notification before other events run.
    static constexpr int DatagramsPerNotification = 64;
    // How long the socket waits once its queue is read empty: a person sees
    // no delay, and steady traffic wakes the program a few hundred times a
    // second rather than once a datagram. The longer pause needs the queue
    // asked for (5 ms of 64-byte datagrams at 500,000 a second); with the
    // smaller queue an unprivileged process gets, the shorter one.
    static constexpr int PauseAfterEmptyMs = 5;
    static constexpr int PauseWithSmallQueueMs = 2;

    // One datagram that arrived, valid during the handler's call.
    struct Arrival {
        std::span<const std::uint8_t> bytes;
        Ipv4Endpoint sender;
        // When it arrived and the local end it arrived at.
        RecordStamp stamp;
    };
    // The record is nothing for a datagram that is not shown (empty, or
    // longer than LongestShownDatagram).
    using ReceiveHandler = std::function<void(const Arrival& arrival, std::unique_ptr<PacketRecord> record)>;
    using CreateResult = std::variant<std::unique_ptr<TerminalSocket>, QString>;

    // Binds localPort modulo 65536 (0: the system picks). The records carry
    // localPort as given, or for 0 the port the system picked. Gives the
    // socket, or why it could not listen.
    static CreateResult Create(std::int32_t localPort, ReceiveHandler handler);

    // The port actually bound (the system's pick when asked for port 0).
    std::uint16_t boundPort() const { return socket_->localPort(); }
    // The local port the records carry: the one asked for, or the one bound
    // when the system was asked to pick.
    std::int32_t recordedPort() const { return localPort_; }

    // Sends one datagram. Nothing when the system took it, else why not.
    std::optional<QString> SendTo(std::span<const std::uint8_t> payload, const Ipv4Endpoint& destination);

    // The counters, with the system's count of drops read now: drops after
    // the last datagram that arrived show too.
    TrafficCounters Counters() const;
    // Reads nothing more from now on; datagrams of a batch already read are
    // still handed on and counted.
    void StopReading() { socket_->StopReading(); }

private:
    TerminalSocket(std::int32_t localPort, ReceiveHandler handler);
    void OnReceive(const Datagram& datagram);

    std::int32_t localPort_;
    ReceiveHandler handler_;
    TrafficCounters counters_;
    std::unique_ptr<DatagramSocket> socket_;
};

// A datagram that arrived, as a capture keeps it: from its sender to the
// local end it arrived at.
CapturedDatagram CaptureOf(const TerminalSocket::Arrival& arrival);

// Now, in microseconds since the Unix epoch.
std::int64_t CurrentTimeMicroseconds();
