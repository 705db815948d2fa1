#pragma once

#include "core/discovery/WireFormat.h"
#include "ui/discovery/DiscoveryBindFailure.h"
#include "ui/discovery/DiscoveryEndpoints.h"
#include "ui/discovery/QueryReport.h"
#include "ui/system/DatagramSocket.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <variant>
#include <vector>

class DeviceList;

// Where a reply came in: the interface and the local address it was sent to.
struct ReplyArrival {
    int interfaceIndex = 0;
    Ipv4Address localAddress;
};

// The Find dialog's datagram endpoint: binds its port for the replies, sends
// both discovery queries and hands every received datagram to its handler,
// after the loopback rule. A query for the broadcast address goes out once
// by every interface that can broadcast, so that modules on every network
// the machine is on hear it, not only those on the routed one.
class DiscoverySocket {
public:
    // A datagram longer than this is dropped; the longest reply a module
    // sends fits.
    static constexpr std::size_t ReceiveBufferSize = 1024;

    // A received datagram, the loopback rule applied, with its sender.
    using ReplyHandler = std::function<void(std::span<const std::uint8_t> datagram, Ipv4Address senderAddress,
                                            const ReplyArrival& arrival)>;

    using BindResult = std::variant<std::unique_ptr<DiscoverySocket>, DiscoveryBindFailure>;

    // Binds the first local port, else the second, and allows broadcasts;
    // the system's reasons when neither can be bound.
    static BindResult Bind(const DiscoveryEndpoints& endpoints, ReplyHandler handler);

    // Send results do not stop the search: a lost query is made up for by
    // the next. They are reported.
    QueryReport SendQuery();
    QueryReport SendKnownDevices(const DeviceList& devices);

    std::uint16_t localPort() const { return socket_->localPort(); }

private:
    DiscoverySocket(const DiscoveryEndpoints& endpoints, ReplyHandler handler);
    QueryReport Send(std::span<const std::uint8_t> datagram);
    void OnReceive(const Datagram& datagram);

    Ipv4Endpoint destination_;
    InterfaceLister interfaces_;
    ReplyHandler handler_;
    std::unique_ptr<DatagramSocket> socket_;
};
