#include "ui/endpoint/TerminalSocket.h"

#include "ui/endpoint/TerminalLogging.h"
#include "ui/system/LocalTime.h"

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
        if (port != 0 && port < FirstUnprivilegedPort) {
            return QCoreApplication::translate("TerminalSocket", "ports below 1024 need administrator privileges");
        }
        return QCoreApplication::translate("TerminalSocket", "permission denied for port %1").arg(port);
    default:
        return error.reason;
    }
}

}  // namespace

TerminalSocket::CreateResult TerminalSocket::Create(std::int32_t localPort, ReceiveHandler handler,
                                                    std::size_t ringBytes) {
    std::unique_ptr<TerminalSocket> terminalSocket(new TerminalSocket(localPort, std::move(handler)));
    // The port number is taken modulo 65536.
    const auto port = static_cast<std::uint16_t>(localPort);
    DatagramSocket::Options options;
    options.ringBytes = ringBytes;
    options.receiveQueueBytes = ReceiveQueueBytes;
    options.reportLocalAddress = true;
    options.reportQueueDrops = true;
    options.reportTime = true;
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
        terminalSocket->localPort_ = terminalSocket->socket_->localPort();
    }
    return terminalSocket;
}

TerminalSocket::TerminalSocket(std::int32_t localPort, ReceiveHandler handler)
    : localPort_(localPort), handler_(std::move(handler)) {}

std::optional<QString> TerminalSocket::SendTo(std::span<const std::uint8_t> payload, const Ipv4Endpoint& destination) {
    // Read before the call: on 127.0.0.1 the reply can arrive, stamped,
    // before the call returns.
    const std::int64_t time = CurrentTimeMicroseconds();
    if (const auto error = socket_->SendTo(payload, destination)) {
        return error->reason;
    }
    lastSentTime_ = time;
    ++counters_.sent;
    counters_.sentBytes += payload.size();
    return std::nullopt;
}

TrafficCounters TerminalSocket::Counters() const {
    TrafficCounters counters = counters_;
    counters.lostCounted = socket_->countsQueueDrops();
    if (const auto drops = socket_->QueueDrops()) {
        counters.lostInQueue = std::max<std::uint64_t>(counters.lostInQueue, *drops);
    }
    counters.lostInRing = socket_->RingLosses();
    counters.lost = counters.lostInQueue + counters.lostInRing;
    return counters;
}

void TerminalSocket::OnReceive(const Datagram& datagram) {
    ++counters_.received;
    counters_.receivedBytes += datagram.bytes.size();
    // The system stamps its count of drops so far on every datagram it
    // queues.
    if (datagram.queueDrops) {
        counters_.lostInQueue = std::max<std::uint64_t>(counters_.lostInQueue, *datagram.queueDrops);
    }
    // The clock is read only when the system did not stamp the datagram.
    const std::int64_t time = datagram.timeMicroseconds ? *datagram.timeMicroseconds : CurrentTimeMicroseconds();
    const Arrival arrival{
        datagram.bytes, datagram.sender,
        RecordStamp{time, {datagram.localAddress.value_or(Ipv4Address::Any()), socket_->localPort()}, std::nullopt}};
    // Empty and over-long datagrams are read whole but not shown.
    if (datagram.bytes.empty() || datagram.bytes.size() > LongestShownDatagram) {
        ++counters_.notShown;
        handler_(arrival, nullptr);
        return;
    }
    handler_(arrival, std::make_unique<PacketRecord>(datagram.bytes, datagram.sender, localPort_, Rx, arrival.stamp));
}

CapturedDatagram CaptureOf(const TerminalSocket::Arrival& arrival) {
    return CapturedDatagram{arrival.stamp.timeMicroseconds, true, arrival.sender, arrival.stamp.local, arrival.bytes};
}
