/*
 * Sends the discovery queries and receives the replies through one DatagramSocket. Bind makes the
 * object and gives it a bound socket; from then on each datagram goes through OnReceive, which
 * checks its size and applies the loopback rule before it calls the handler.
 */
#include "discovery/DiscoverySocket.h"

#include "discovery/DeviceList.h"

#include <utility>

std::unique_ptr<DiscoverySocket> DiscoverySocket::Bind(const DiscoveryEndpoints& endpoints, ReplyHandler handler) {
    std::unique_ptr<DiscoverySocket> discovery(new DiscoverySocket(endpoints.destination, std::move(handler)));
    // The callback holds a plain pointer, which stays good when the unique_ptr is handed to the
    // caller, as the object itself does not move.
    const auto receive = [socket = discovery.get()](const Datagram& datagram) { socket->OnReceive(datagram); };
    for (const std::uint16_t port : {endpoints.firstLocalPort, endpoints.secondLocalPort}) {
        // Without address sharing, a port that another socket holds fails to
        // bind even when that socket allows sharing, so the second port is
        // tried.
        auto bound = DatagramSocket::Bind(port, receive, DatagramSocket::Options{});
        if (auto* socket = std::get_if<std::unique_ptr<DatagramSocket>>(&bound)) {
            discovery->socket_ = std::move(*socket);
            return discovery;
        }
    }
    return nullptr;
}

DiscoverySocket::DiscoverySocket(const Ipv4Endpoint& destination, ReplyHandler handler)
    : destination_(destination), handler_(std::move(handler)) {}

void DiscoverySocket::SendQuery() {
    // No null check is needed: Bind returns an object only once socket_ is set.
    socket_->SendTo(WireFormat::BuildDiscoveryQuery(), destination_);
}

void DiscoverySocket::SendKnownDevices(const DeviceList& devices) {
    socket_->SendTo(devices.KnownDevicesQuery(), destination_);
}

void DiscoverySocket::OnReceive(const Datagram& datagram) {
    if (datagram.bytes.empty() || datagram.bytes.size() > ReceiveBufferSize) {
        return;
    }
    // The handler gets the bytes and sender that the rule gives, not the datagram's own; when the
    // rule gives nothing, it is not called.
    if (const auto received = WireFormat::ApplyLoopbackRule(datagram.bytes, datagram.sender.address)) {
        handler_(received->bytes, received->sender);
    }
}
