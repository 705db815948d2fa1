/*
 * Runs a timed search in which timer ticks send queries and socket replies fill the device list.
 * Both paths end in ShowStatus, which rebuilds the status line from the latest query report and
 * the module count. Without a socket the timer still runs and the search still finishes, but the
 * status gives the bind failure.
 */
#include "ui/discovery/DiscoverySearch.h"

#include <utility>
#include <variant>

DiscoverySearch::DiscoverySearch(const DiscoveryEndpoints& endpoints, DeviceTree& tree, int timerPeriodMs)
    : devices(tree) {
    timer.setInterval(timerPeriodMs);
    connect(&timer, &QTimer::timeout, this, &DiscoverySearch::Tick);
    auto bound = DiscoverySocket::Bind(
        endpoints, [this](std::span<const std::uint8_t> datagram, Ipv4Address senderAddress,
                          const ReplyArrival& arrival) { HandleReply(datagram, senderAddress, arrival); });
    if (auto* bindFailure = std::get_if<DiscoveryBindFailure>(&bound)) {
        // The search goes on without a socket, sending and receiving nothing.
        failure = std::move(*bindFailure);
    } else {
        socket = std::move(std::get<std::unique_ptr<DiscoverySocket>>(bound));
    }
}

DiscoverySearch::~DiscoverySearch() = default;

void DiscoverySearch::Start() {
    // Replies to the earlier queries that are still on their way are merged
    // into the new list like any other.
    devices.Clear();
    arrivals.clear();
    // Starting a running timer restarts its interval, so the first tick again comes a full period
    // from now.
    timer.start();
    tickCount = 0;
    if (socket) {
        Note(socket->SendQuery());
    }
    // Needed when there is no socket, since Note has not run then.
    ShowStatus();
}

void DiscoverySearch::Tick() {
    ++tickCount;
    if (socket) {
        Note(socket->SendKnownDevices(devices));
    }
    // The last query goes out before the timer stops: with 1500 ms, at 4.5 seconds.
    if (tickCount == TicksPerSearch) {
        timer.stop();
        emit searchFinished();
    }
}

void DiscoverySearch::Stop() {
    timer.stop();
}

void DiscoverySearch::HandleReply(std::span<const std::uint8_t> datagram, Ipv4Address senderAddress,
                                  const ReplyArrival& arrival) {
    const auto reply = WireFormat::ParseReply(datagram);
    if (!reply) {
        return;
    }
    // A later reply from the same interface overwrites its earlier arrival.
    arrivals[WireFormat::InterfaceMac(reply->block)] = arrival;
    devices.AddOrUpdateDevice(reply->name, reply->application, senderAddress, reply->block);
    ShowStatus();
}

QString DiscoverySearch::BindFailureText(const QString& separator) const {
    if (!failure) {
        return QString();
    }
    return tr(BindFailureMessage) + separator + failure->Reason();
}

std::optional<ReplyArrival> DiscoverySearch::ArrivalOf(const WireFormat::KeyBytes& interfaceMac) const {
    const auto found = arrivals.find(interfaceMac);
    if (found == arrivals.end()) {
        return std::nullopt;
    }
    return found->second;
}

void DiscoverySearch::Note(const QueryReport& report) {
    lastQuery = report;
    // Listeners run before the status is rebuilt, so StatusText still holds the previous line
    // here.
    emit queried(report);
    ShowStatus();
}

void DiscoverySearch::ShowStatus() {
    QString text;
    // The branches without a socket dereference failure, relying on the constructor having stored
    // one.
    if (socket) {
        text = lastQuery.Describe(devices.ModuleCount());
    } else if (failure->PortsInUse()) {
        text = tr(NotSearchingStatus);
    } else {
        text = tr("Not searching: %1").arg(failure->Reason());
    }
    // Replies that leave the text unchanged emit no signal.
    if (text != status) {
        status = text;
        emit statusChanged(status);
    }
}
