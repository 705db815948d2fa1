/*
 * Wraps a DatagramSocket for the terminal: it turns what the socket hands on into records, and
 * system errors into text. Create binds the socket and routes its callback to OnReceive, which
 * passes replies sent by rules on to OnAnswer and gives everything else to the receive handler.
 * Both, and SendTo, add to counters_, which Counters completes with the losses the socket knows of
 * at that moment.
 */
#include "ui/endpoint/TerminalSocket.h"

#include "ui/endpoint/TerminalLogging.h"
#include "ui/system/LocalTime.h"
#include "ui/system/NetworkInterfaces.h"

#include <QCoreApplication>

#include <algorithm>
#include <cerrno>

namespace {

// The lowest port an unprivileged program may bind.
constexpr std::uint16_t FirstUnprivilegedPort = 1024;

QString BindFailureReason(const SocketError& error, std::uint16_t port) {
    switch (error.code) {
    case EADDRINUSE:
        return QCoreApplication::translate("TerminalSocket", "port %1 is in use by another program").arg(port);
    case EACCES:
        // Port 0 is left out, since the system picks that port and a low number cannot be the
        // cause.
        if (port != 0 && port < FirstUnprivilegedPort) {
            return QCoreApplication::translate("TerminalSocket", "ports below 1024 need administrator privileges");
        }
        return QCoreApplication::translate("TerminalSocket", "permission denied for port %1").arg(port);
    // Other errors keep the system's own words.
    default:
        return error.reason;
    }
}

}  // namespace

// The number bound and the number recorded can differ: 70000 binds port 4464 (70000 - 65536),
// while the records still carry 70000.
TerminalSocket::CreateResult TerminalSocket::Create(std::int32_t localPort, ReceiveHandler handler,
                                                    std::size_t ringBytes, Answering answering) {
    // Made before the bind, because the callback needs its address. That address stays the same
    // when the pointer is moved to the caller.
    std::unique_ptr<TerminalSocket> terminalSocket(
        new TerminalSocket(localPort, std::move(handler), std::move(answering.handler)));
    // The port number is taken modulo 65536.
    const auto port = static_cast<std::uint16_t>(localPort);
    DatagramSocket::Options options;
    options.ringBytes = ringBytes;
    options.receiveQueueBytes = ReceiveQueueBytes;
    options.reportLocalAddress = true;
    options.reportQueueDrops = true;
    options.reportTime = true;
    // A stamp that comes too late for its send waits in the socket's error
    // queue until the reader thread takes it away; the event loop's reads
    // would only be woken by it again and again. Answering needs the reader
    // thread too.
    options.reportSendTime = ringBytes > 0;
    // Without a ring the answerer is dropped, and no rule answers.
    options.answerer = ringBytes > 0 ? std::move(answering.answerer) : nullptr;
    // OnReceive uses socket_, which is null until it is assigned below, so the callback must not
    // run before Bind has returned.
    auto bound = DatagramSocket::Bind(
        port, [socket = terminalSocket.get()](const Datagram& datagram) { socket->OnReceive(datagram); }, options);
    if (const auto* error = std::get_if<SocketError>(&bound)) {
        // The reason shown names the usual causes in the terminal's words;
        // the system's own is kept here.
        qCWarning(lcTerminal, "binding UDP port %u failed: %s (errno %d)", unsigned{port},
                  qUtf8Printable(error->reason), error->code);
        return BindFailureReason(*error, port);
    }
    terminalSocket->socket_ = std::move(std::get<std::unique_ptr<DatagramSocket>>(bound));
    // Records name the port they arrived on; "0" names none.
    if (localPort == 0) {
        // From here on recordedPort() and boundPort() agree for a port the system picked.
        terminalSocket->localPort_ = terminalSocket->socket_->localPort();
    }
    return terminalSocket;
}

TerminalSocket::TerminalSocket(std::int32_t localPort, ReceiveHandler handler, AnswerHandler answerHandler)
    : localPort_(localPort), handler_(std::move(handler)), answerHandler_(std::move(answerHandler)) {}

void TerminalSocket::StopReading(std::function<void()> stopped) {
    // An empty function must not be connected: calling it would throw.
    if (stopped) {
        // Connected before reading is stopped, so that the signal cannot be missed. The socket is
        // also the context object, so the connection ends with it.
        QObject::connect(socket_.get(), &DatagramSocket::readingEnded, socket_.get(), std::move(stopped),
                         Qt::SingleShotConnection);
    }
    socket_->StopReading();
}

std::optional<QString> TerminalSocket::ChangeMembership(DatagramSocket::Membership change, Ipv4Address group,
                                                        int interfaceIndex, std::optional<Ipv4Address> source) {
    if (const auto error = socket_->ChangeMembership(change, group, interfaceIndex, source)) {
        return error->reason;
    }
    return std::nullopt;
}

std::optional<QString> TerminalSocket::SetMulticastSending(const DatagramSocket::MulticastSending& sending) {
    if (const auto error = socket_->SetMulticastSending(sending)) {
        return error->reason;
    }
    return std::nullopt;
}

std::optional<QString> TerminalSocket::SendTo(std::span<const std::uint8_t> payload, const Ipv4Endpoint& destination) {
    if (const auto error = socket_->SendTo(payload, destination)) {
        return error->reason;
    }
    // Reached only when the system took the datagram, so a refused send counts neither as sent nor
    // in bytes.
    ++counters_.sent;
    counters_.sentBytes += payload.size();
    return std::nullopt;
}

TrafficCounters TerminalSocket::Counters() const {
    // Works on a copy: the losses read now are not written back to counters_.
    TrafficCounters counters = counters_;
    counters.lostCounted = socket_->countsQueueDrops();
    if (const auto drops = socket_->QueueDrops()) {
        // The larger count wins, as both are running totals of the same drops. If the last
        // datagram said 12 and the socket now says 15, the result is 15; with 2 lost in the ring,
        // lost is 17.
        counters.lostInQueue = std::max<std::uint64_t>(counters.lostInQueue, *drops);
    }
    counters.lostInRing = socket_->RingLosses();
    counters.lost = counters.lostInQueue + counters.lostInRing;
    return counters;
}

void TerminalSocket::OnReceive(const Datagram& datagram) {
    // Replies come through the same callback as arrivals and must turn off here, or they would be
    // counted as received.
    if (datagram.reply) {
        OnAnswer(datagram);
        return;
    }
    // Counted before the length is looked at, so received includes those counted as notShown.
    ++counters_.received;
    counters_.receivedBytes += datagram.bytes.size();
    // The system stamps its count of drops so far on every datagram it
    // queues.
    if (datagram.queueDrops) {
        // Taking the larger value keeps the count from going back.
        counters_.lostInQueue = std::max<std::uint64_t>(counters_.lostInQueue, *datagram.queueDrops);
    }
    // The clock is read only when the system did not stamp the datagram.
    const std::int64_t time = datagram.timeMicroseconds ? *datagram.timeMicroseconds : CurrentTimeMicroseconds();
    // The bytes are a view into the datagram, not a copy. The stamp names the port really bound,
    // whereas the record made below carries localPort_.
    Arrival arrival{
        datagram.bytes, datagram.sender,
        RecordStamp{time, {datagram.localAddress.value_or(Ipv4Address::Any()), socket_->localPort()}, std::nullopt}};
    // Without an index the stamp's interface name stays empty.
    if (datagram.interfaceIndex > 0) {
        auto named = interfaceNames_.find(datagram.interfaceIndex);
        if (named == interfaceNames_.end()) {
            named = interfaceNames_.emplace(datagram.interfaceIndex, InterfaceNameOf(datagram.interfaceIndex)).first;
        }
        arrival.stamp.interfaceName = named->second;
    }
    // Empty and over-long datagrams are read whole but not shown.
    if (datagram.bytes.empty() || datagram.bytes.size() > LongestShownDatagram) {
        ++counters_.notShown;
        handler_(arrival, nullptr);
        return;
    }
    handler_(arrival, std::make_unique<PacketRecord>(datagram.bytes, datagram.sender, localPort_, Rx, arrival.stamp));
}

void TerminalSocket::OnAnswer(const Datagram& datagram) {
    const RuleReply& reply = *datagram.reply;
    std::unique_ptr<PacketRecord> record;
    // Other outcomes sent nothing, so they change no counter and go on without a record.
    if (reply.outcome == RuleReply::Outcome::Sent) {
        ++counters_.sent;
        counters_.sentBytes += datagram.bytes.size();
        const RecordStamp stamp{datagram.timeMicroseconds.value_or(CurrentTimeMicroseconds()),
                                {Ipv4Address::Any(), socket_->localPort()},
                                reply.requestTimeMicroseconds};
        // For a reply, sender holds the peer it went to, and the record is marked Tx.
        record = std::make_unique<PacketRecord>(datagram.bytes, datagram.sender, localPort_, Tx, stamp);
    }
    // The handler may be empty, as it is by default; the counters above are kept all the same.
    if (answerHandler_) {
        answerHandler_(reply, datagram.sender, std::move(record));
    }
}

// Time, local end and interface name come from the stamp the record also gets, so a capture and
// the record agree on them.
CapturedDatagram CaptureOf(const TerminalSocket::Arrival& arrival) {
    return CapturedDatagram{arrival.stamp.timeMicroseconds, true, arrival.sender, arrival.stamp.local, arrival.bytes,
                            arrival.stamp.interfaceName};
}
