#pragma once

#include "core/base/Ipv4Endpoint.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

// A UDP socket of Winsock's with what the program's sockets ask of it, free
// of Qt so that the calls themselves are tested on their own under Windows:
// bound to every local address without sharing the port, broadcasts
// allowed, a datagram's "port unreachable" never failing the next read, and
// each datagram read whole with its sender and, when asked, the address it
// was sent to.
//
// Error results are Winsock's own codes (WSAGetLastError); ErrorNumber gives
// the <cerrno> number of the same meaning where there is one.
class WinsockSocket {
public:
    // The system's SOCKET, as an integer of its size, so that naming one
    // needs no Windows header.
    using Handle = std::uintptr_t;

    struct Options {
        // Asked of the system for the receive queue; 0 keeps its default.
        int receiveQueueBytes = 0;
        bool reportLocalAddress = false;
    };

    struct Received {
        std::size_t size = 0;
        Ipv4Endpoint sender;
        // The local address it was sent to and the interface it came in by,
        // when the socket asked for them.
        std::optional<Ipv4Address> localAddress;
        int interfaceIndex = 0;
    };

    // Starts Winsock for the process, once however often it is called: 0, or
    // the code WSAStartup failed with.
    static int Startup();
    // The system's text for a Winsock or Windows error code, in UTF-8.
    static std::string ErrorText(int code);
    // The <cerrno> number of a Winsock code where one means the same, else
    // the code itself.
    static int ErrorNumber(int code);
    // The Winsock code of a <cerrno> number where one means the same, else
    // the number itself.
    static int WinsockCode(int number);
    // Whether the code says that nothing waits to be read.
    static bool NothingWaiting(int code);

    // Binds port (0: the system picks) on every local address.
    static std::variant<WinsockSocket, int> Bind(std::uint16_t port, const Options& options);

    WinsockSocket(WinsockSocket&& other) noexcept;
    WinsockSocket& operator=(WinsockSocket&& other) noexcept;
    ~WinsockSocket();
    WinsockSocket(const WinsockSocket&) = delete;
    WinsockSocket& operator=(const WinsockSocket&) = delete;

    Handle handle() const { return handle_; }
    std::uint16_t localPort() const { return localPort_; }
    int receiveQueueBytes() const { return ReceiveQueueBytes(handle_); }
    // Whether the system lets the socket send to broadcast addresses.
    bool broadcastAllowed() const;
    // Gives the socket up to the caller, who closes it with Close.
    Handle Release();

    // Reads the next waiting datagram into buffer, which holds the largest
    // datagram and a byte more so that none is cut short. The code is
    // NothingWaiting when the queue is empty.
    std::variant<Received, int> Receive(std::span<std::uint8_t> buffer) { return Receive(handle_, buffer); }
    // Sends one datagram: 0, or the code the system refused it with.
    int SendTo(std::span<const std::uint8_t> payload, const Ipv4Endpoint& destination) {
        return SendTo(handle_, payload, destination);
    }
    // Sends one datagram out of the given interface, from its address, with
    // no socket bound to that address.
    int SendTo(std::span<const std::uint8_t> payload, const Ipv4Endpoint& destination, int interfaceIndex,
               Ipv4Address interfaceAddress) {
        return SendTo(handle_, payload, destination, interfaceIndex, interfaceAddress);
    }

    // The same on a socket this class made and gave up (Release).
    static int ReceiveQueueBytes(Handle handle);
    // Whether a datagram waits to be read, looked at without taking it.
    static bool DatagramWaiting(Handle handle);
    static std::variant<Received, int> Receive(Handle handle, std::span<std::uint8_t> buffer);
    static int SendTo(Handle handle, std::span<const std::uint8_t> payload, const Ipv4Endpoint& destination);
    static int SendTo(Handle handle, std::span<const std::uint8_t> payload, const Ipv4Endpoint& destination,
                      int interfaceIndex, Ipv4Address interfaceAddress);
    static void Close(Handle handle);
    // Joins (join true) or leaves group on the interface of the given index,
    // from any sender or from source alone: 0, or the code the system
    // refused it with.
    // How datagrams to a group leave: by the interface of that index (0: the
    // system's route), with that time to live, looped back to this machine
    // or not. 0, or the code of the first option the system refused.
    static int SetMulticastSending(Handle handle, int interfaceIndex, int timeToLive, bool loop);
    static int ChangeMembership(Handle handle, bool join, Ipv4Address group, int interfaceIndex,
                                std::optional<Ipv4Address> source);

    // Each buffer handed to Receive holds this much.
    static constexpr std::size_t BufferSize = LargestUdpPayload + 1;

private:
    WinsockSocket(Handle handle, std::uint16_t localPort) : handle_(handle), localPort_(localPort) {}

    Handle handle_;
    std::uint16_t localPort_;
};
