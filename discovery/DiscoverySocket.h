#pragma once

#include "discovery/WireFormat.h"
#include "platform/DatagramSocket.h"
#include "platform/Services.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

class DeviceList;

// The Find dialog's datagram endpoint: binds its port for the replies, sends
// both discovery queries and hands every received datagram to its handler,
// after the loopback rule.
class DiscoverySocket {
public:
    // A datagram longer than this is dropped; the longest reply a module
    // sends fits.
    static constexpr std::size_t ReceiveBufferSize = 1024;

    // A received datagram, the loopback rule applied, with its sender.
    using ReplyHandler = std::function<void(std::span<const std::uint8_t> datagram, Ipv4Address senderAddress)>;

    // Binds the first local port, else the second, and allows broadcasts;
    // nothing when neither can be bound.
    static std::unique_ptr<DiscoverySocket> Bind(const DiscoveryEndpoints& endpoints, ReplyHandler handler);

    // Send results are not looked at: a lost query is made up for by the
    // next.
    void SendQuery();
    void SendKnownDevices(const DeviceList& devices);

    std::uint16_t localPort() const { return socket_->localPort(); }

private:
    DiscoverySocket(const Ipv4Endpoint& destination, ReplyHandler handler);
    void OnReceive(const Datagram& datagram);

    Ipv4Endpoint destination_;
    ReplyHandler handler_;
    std::unique_ptr<DatagramSocket> socket_;
};
