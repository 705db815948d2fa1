#pragma once

#include "core/base/Ipv4Endpoint.h"
#include "core/base/TrafficCounters.h"
#include "core/capture/PcapngWriter.h"
#include "core/packetlog/PacketRecord.h"
#include "ui/system/DatagramSocket.h"
#include "ui/system/LocalTime.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

// The terminal's UDP endpoint: bound to the local port on every local IPv4
// address, broadcast allowed. Every datagram that arrives is handed to the
// receive handler; one of 1 to 2048 bytes also as a received record. Given
// rules to answer by, it answers as it reads, on its reader thread, and
// hands what the rules did to the answer handler, each sent reply as a sent
// record, in order behind the request it answers. It counts what it
// received, sent and lost from the moment it was made; every datagram's time
// is the system's stamp where the system gives one.
class TerminalSocket {
public:
    // The longest datagram that becomes a record.
    static constexpr std::size_t LongestShownDatagram = 2048;
    // Asked of the system for the receive queue, so that a burst is not lost
    // before it is read. Only a privileged process gets more than the
    // system's ceiling for users.
    static constexpr int ReceiveQueueBytes = 8 * 1024 * 1024;
    // The ring the socket's reader thread reads into, waiting there for the
    // window: a second of 1400-byte datagrams (1,432 bytes of the ring each)
    // at 46,000 a second, above what an ordinary user's bare read loop keeps
    // up with (25,000 a second on Debian's default queue).
    static constexpr std::size_t RingBytes = std::size_t{64} * 1024 * 1024;

    // One datagram that arrived, valid during the handler's call.
    struct Arrival {
        std::span<const std::uint8_t> bytes;
        Ipv4Endpoint sender;
        // When it arrived, the local end it arrived at (the address it was
        // sent to: ours, a broadcast address or a group's) and the
        // interface it came in on (empty when the system did not say).
        RecordStamp stamp;
    };
    // The record is nothing for a datagram that is not shown (empty, or
    // longer than LongestShownDatagram).
    using ReceiveHandler = std::function<void(const Arrival& arrival, std::unique_ptr<PacketRecord> record)>;
    using CreateResult = std::variant<std::unique_ptr<TerminalSocket>, QString>;
    // What a rule did about a request from peer; the record is the reply it
    // sent, nothing for the other outcomes.
    using AnswerHandler =
        std::function<void(const RuleReply& reply, const Ipv4Endpoint& peer, std::unique_ptr<PacketRecord> record)>;
    // Rules that answer on the socket's reader thread (ReplyResponder::
    // answerer()), and what takes what they did.
    struct Answering {
        std::shared_ptr<DatagramAnswerer> answerer;
        AnswerHandler handler;
    };

    // Binds localPort modulo 65536 (0: the system picks). The records carry
    // localPort as given, or for 0 the port the system picked. Gives the
    // socket, or why it could not listen.
    static CreateResult Create(std::int32_t localPort, ReceiveHandler handler, std::size_t ringBytes = RingBytes,
                               Answering answering = {});

    // The port actually bound (the system's pick when asked for port 0).
    std::uint16_t boundPort() const { return socket_->localPort(); }
    // The local port the records carry: the one asked for, or the one bound
    // when the system was asked to pick.
    std::int32_t recordedPort() const { return localPort_; }

    // Sends one datagram. Nothing when the system took it, else why not.
    std::optional<QString> SendTo(std::span<const std::uint8_t> payload, const Ipv4Endpoint& destination);
    // Joins or leaves a multicast group on one interface (see
    // DatagramSocket::ChangeMembership). Nothing when the system did it,
    // else its reason.
    std::optional<QString> ChangeMembership(DatagramSocket::Membership change, Ipv4Address group, int interfaceIndex,
                                            std::optional<Ipv4Address> source);
    // How datagrams to a group leave (see DatagramSocket::
    // SetMulticastSending). Nothing when the system took it, else its
    // reason.
    std::optional<QString> SetMulticastSending(const DatagramSocket::MulticastSending& sending);
    // When the last datagram SendTo sent went: the system's transmit stamp
    // where it gives one, else the clock read just before the send.
    std::int64_t lastSentTimeMicroseconds() const { return socket_->lastSentTimeMicroseconds(); }

    // The counters, with the system's and the ring's counts of losses read
    // now: losses after the last datagram that arrived show too.
    TrafficCounters Counters() const;
    // Reads nothing more from now on; datagrams already read are still
    // handed on and counted, and replies waiting for their delay still go,
    // each when due. stopped runs once all that is handed on.
    void StopReading(std::function<void()> stopped = {});
    // Reads what the system queued until now and hands every datagram read
    // on before it returns: nothing taken in goes uncounted when the socket
    // is replaced. Nothing is read or sent afterwards.
    void Close() { socket_->Close(); }
    bool isClosed() const { return socket_->isClosed(); }
    // See DatagramSocket::SetPrompt.
    void SetPrompt(bool prompt) { socket_->SetPrompt(prompt); }
    // See DatagramSocket::TakeGathered.
    bool TakeGathered() { return socket_->TakeGathered(); }

private:
    TerminalSocket(std::int32_t localPort, ReceiveHandler handler, AnswerHandler answerHandler);
    void OnReceive(const Datagram& datagram);
    void OnAnswer(const Datagram& datagram);

    std::int32_t localPort_;
    ReceiveHandler handler_;
    AnswerHandler answerHandler_;
    TrafficCounters counters_;
    std::unique_ptr<DatagramSocket> socket_;
    // The names of the interfaces datagrams came in on, by index: looked up
    // once, not for every datagram. A map, so that a name stays where it is
    // while the arrivals that point at it are handed on.
    std::map<int, std::string> interfaceNames_;
};

// A datagram that arrived, as a capture keeps it: from its sender to the
// local end it arrived at.
CapturedDatagram CaptureOf(const TerminalSocket::Arrival& arrival);
