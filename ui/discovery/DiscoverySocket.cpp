/*
 * Sends discovery queries over one UDP socket and passes the replies to a callback. Bind creates
 * the object before its socket and hands it out only once a port is bound, so the send methods can
 * use socket_ without a null check. Both public send methods end in Send, which records the
 * outcome for each destination in a QueryReport. Incoming datagrams take the other path, through
 * OnReceive, which filters them before the handler sees them.
 */
#include "ui/discovery/DiscoverySocket.h"

#include "core/discovery/DeviceList.h"
#include "ui/discovery/DiscoveryLog.h"

#include <utility>

DiscoveryEndpoints RealDiscoveryEndpoints() {
    return DiscoveryEndpoints{{Ipv4Address::Broadcast(), WireFormat::DiscoveryPort},
                              WireFormat::DiscoveryPort,
                              WireFormat::FallbackPort,
                              BroadcastInterfaces};
}

DiscoverySocket::BindResult DiscoverySocket::Bind(const DiscoveryEndpoints& endpoints, ReplyHandler handler) {
    std::unique_ptr<DiscoverySocket> discovery(new DiscoverySocket(endpoints, std::move(handler)));
    // The raw pointer stays valid when the unique_ptr is moved to the caller, since the object
    // itself does not move on the heap. socket_ is the last member declared and so the first
    // destroyed, while handler_ still exists.
    const auto receive = [socket = discovery.get()](const Datagram& datagram) { socket->OnReceive(datagram); };
    DatagramSocket::Options options;
    options.reportLocalAddress = true;
    DiscoveryBindFailure failure;
    for (const std::uint16_t port : {endpoints.firstLocalPort, endpoints.secondLocalPort}) {
        // Without address sharing, a port that another socket holds fails to
        // bind even when that socket allows sharing, so the second port is
        // tried.
        auto bound = DatagramSocket::Bind(port, receive, options);
        if (auto* socket = std::get_if<std::unique_ptr<DatagramSocket>>(&bound)) {
            discovery->socket_ = std::move(*socket);
            // Attempts are present here only when the first port failed and the second was bound.
            if (!failure.attempts.empty()) {
                qCInfo(lcDiscovery).noquote() << QStringLiteral("listening on UDP port %1; not bound: %2")
                                                     .arg(discovery->socket_->localPort())
                                                     .arg(failure.Reason());
            }
            return discovery;
        }
        failure.attempts.push_back({port, std::get<SocketError>(bound)});
    }
    qCInfo(lcDiscovery).noquote() << QStringLiteral("no local port for discovery: %1").arg(failure.Reason());
    return failure;
}

DiscoverySocket::DiscoverySocket(const DiscoveryEndpoints& endpoints, ReplyHandler handler)
    : destination_(endpoints.destination), interfaces_(endpoints.broadcastInterfaces), handler_(std::move(handler)) {}

QueryReport DiscoverySocket::SendQuery() {
    return Send(WireFormat::BuildDiscoveryQuery());
}

QueryReport DiscoverySocket::SendKnownDevices(const DeviceList& devices) {
    return Send(devices.KnownDevicesQuery());
}

QueryReport DiscoverySocket::Send(std::span<const std::uint8_t> datagram) {
    QueryReport report;
    // A single address needs no interface list; its entry has an empty interface name, which makes
    // Describe show the address alone.
    if (destination_.address != Ipv4Address::Broadcast()) {
        const auto error = socket_->SendTo(datagram, destination_);
        report.asked.push_back({QString(), destination_.address, error ? error->reason : QString()});
        return report;
    }
    // A broadcast leaves by the one interface the routing table picks unless
    // each interface is named.
    for (const BroadcastInterface& interface : interfaces_ ? interfaces_() : std::vector<BroadcastInterface>{}) {
        // An error is stored with its interface and the loop goes on, so one failing interface
        // does not keep the query from the others.
        const auto error = socket_->SendTo(datagram, destination_, interface.index, interface.address);
        report.asked.push_back({interface.name, interface.address, error ? error->reason : QString()});
    }
    // Failed sends count as asked too, so this is true only when the lister is unset or returned
    // nothing.
    report.noInterface = report.asked.empty();
    return report;
}

void DiscoverySocket::OnReceive(const Datagram& datagram) {
    if (datagram.bytes.empty() || datagram.bytes.size() > ReceiveBufferSize) {
        qCDebug(lcDiscovery).noquote() << QStringLiteral("dropped a datagram of %1 bytes from %2")
                                              .arg(datagram.bytes.size())
                                              .arg(QString::fromStdString(datagram.sender.address.ToDotted()));
        return;
    }
    // When the rule yields no value, the datagram ends here without a call to the handler.
    // Otherwise the handler gets the bytes and sender from the rule's result, not those of the raw
    // datagram.
    if (const auto received = WireFormat::ApplyLoopbackRule(datagram.bytes, datagram.sender.address)) {
        handler_(received->bytes, received->sender,
                 ReplyArrival{datagram.interfaceIndex, datagram.localAddress.value_or(Ipv4Address::Any())});
    }
}
