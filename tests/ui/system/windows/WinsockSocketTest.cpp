// Winsock's header comes before anything that includes windows.h.
#include "UnderWine.h"
#include "ui/system/windows/WinsockSocket.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The longest NextDatagram waits in all, so a lost datagram fails its test instead of hanging it.
constexpr auto Deadline = std::chrono::seconds(5);

// Port 0 lets the system pick a free port, which callers then read from localPort(). A failed bind
// is recorded as a test failure and gives nullopt, so callers assert the result before they
// dereference it.
std::optional<WinsockSocket> Bound(std::uint16_t port = 0, bool reportLocalAddress = true) {
    auto bound = WinsockSocket::Bind(port, {0, reportLocalAddress});
    if (auto* socket = std::get_if<WinsockSocket>(&bound)) {
        // The pointer refers into the local variant, so the socket is moved out before that
        // variant is destroyed.
        return std::move(*socket);
    }
    ADD_FAILURE() << "binding failed: " << WinsockSocket::ErrorText(std::get<int>(bound));
    return std::nullopt;
}

struct Arrival {
    Bytes bytes;
    WinsockSocket::Received received;
};

// The next datagram, waited for until the deadline.
std::optional<Arrival> NextDatagram(WinsockSocket& socket) {
    std::vector<std::uint8_t> buffer(WinsockSocket::BufferSize);
    const auto giveUp = std::chrono::steady_clock::now() + Deadline;
    while (std::chrono::steady_clock::now() < giveUp) {
        // select overwrites the set with the sockets that are ready, so it is filled again on each
        // turn.
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(static_cast<SOCKET>(socket.handle()), &readable);
        // 100,000 microseconds is a tenth of a second, which gives about 50 turns within the
        // five-second deadline. The result of select is not looked at: after a timeout, Receive
        // reports nothing waiting and the loop goes on.
        timeval wait{0, 100'000};
        ::select(0, &readable, nullptr, nullptr, &wait);
        auto result = socket.Receive(buffer);
        if (auto* received = std::get_if<WinsockSocket::Received>(&result)) {
            // Only the bytes received are copied out of the larger buffer. An empty datagram gives
            // an Arrival with no bytes, which stays distinct from the nullopt of a failure.
            return Arrival{Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(received->size)),
                           *received};
        }
        if (!WinsockSocket::NothingWaiting(std::get<int>(result))) {
            ADD_FAILURE() << "reading failed: " << WinsockSocket::ErrorText(std::get<int>(result));
            return std::nullopt;
        }
    }
    ADD_FAILURE() << "no datagram within the deadline";
    return std::nullopt;
}

Ipv4Endpoint Loopback(std::uint16_t port) {
    return {Ipv4Address::Loopback(), port};
}

TEST(WinsockSocket, EveryDatagramArrivesWholeWithItsSenderAndTheAddressItWasSentTo) {
    auto receiver = Bound();
    auto sender = Bound();
    ASSERT_TRUE(receiver && sender);
    const Bytes largest(LargestUdpPayload, 0xA5);
    // The empty payload checks that a size of zero still counts as an arrival, and the largest
    // that nothing is cut off.
    for (const Bytes& bytes : {Bytes{}, Bytes{1, 2, 3}, largest}) {
        SCOPED_TRACE(bytes.size());
        ASSERT_EQ(sender->SendTo(bytes, Loopback(receiver->localPort())), 0);
        const auto arrival = NextDatagram(*receiver);
        ASSERT_TRUE(arrival);
        EXPECT_EQ(arrival->bytes, bytes);
        EXPECT_EQ(arrival->received.sender, Loopback(sender->localPort()));
        // localAddress is optional, and an empty optional compares unequal to an address, so a
        // missing one fails here too.
        EXPECT_EQ(arrival->received.localAddress, Ipv4Address::Loopback());
        EXPECT_NE(arrival->received.interfaceIndex, 0);
    }
}

TEST(WinsockSocket, WithoutBeingAskedItReportsNoLocalAddress) {
    auto receiver = Bound(0, false);
    auto sender = Bound();
    ASSERT_TRUE(receiver && sender);
    ASSERT_EQ(sender->SendTo(Bytes{7}, Loopback(receiver->localPort())), 0);
    const auto arrival = NextDatagram(*receiver);
    ASSERT_TRUE(arrival);
    EXPECT_EQ(arrival->received.localAddress, std::nullopt);
}

TEST(WinsockSocket, AnEmptyQueueReadsAsNothingWaitingAtOnce) {
    auto socket = Bound();
    ASSERT_TRUE(socket);
    std::vector<std::uint8_t> buffer(WinsockSocket::BufferSize);
    // Receive is called directly because NextDatagram would wait and retry. Nothing was sent to
    // this socket, so a blocking read would hang here.
    const auto result = socket->Receive(buffer);
    ASSERT_TRUE(std::holds_alternative<int>(result));
    EXPECT_TRUE(WinsockSocket::NothingWaiting(std::get<int>(result)));
}

TEST(WinsockSocket, APortThatIsHeldFailsToBindAsInUse) {
    auto holder = Bound();
    ASSERT_TRUE(holder);
    // The holder has to stay alive through this call, since it is what keeps the port taken.
    const auto second = WinsockSocket::Bind(holder->localPort(), {});
    ASSERT_TRUE(std::holds_alternative<int>(second));
    EXPECT_EQ(std::get<int>(second), WSAEADDRINUSE);
    EXPECT_EQ(WinsockSocket::ErrorNumber(std::get<int>(second)), EADDRINUSE);
    EXPECT_FALSE(WinsockSocket::ErrorText(std::get<int>(second)).empty());
}

TEST(WinsockSocket, ASocketThatAllowsSharingCannotTakeItsPort) {
    auto holder = Bound();
    ASSERT_TRUE(holder);
    const SOCKET other = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    ASSERT_NE(other, INVALID_SOCKET);
    // On Windows, SO_REUSEADDR can let a second socket bind a port already in use, unless the
    // holder has claimed it exclusively.
    const BOOL share = TRUE;
    ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&share), sizeof share);
    // Zeroed, the address is INADDR_ANY, so the bind below asks for the port on all local
    // addresses.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(holder->localPort());
    const int result = ::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Read before closesocket, which could replace the thread's last error.
    const int code = ::WSAGetLastError();
    ::closesocket(other);
    EXPECT_NE(result, 0);
    EXPECT_TRUE(code == WSAEADDRINUSE || code == WSAEACCES) << code;
}

TEST(WinsockSocket, BroadcastsAreAllowed) {
    auto socket = Bound();
    ASSERT_TRUE(socket);
    EXPECT_TRUE(socket->broadcastAllowed());
}

TEST(WinsockSocket, ADatagramToAClosedPortDoesNotFailTheNextRead) {
    auto socket = Bound();
    auto peer = Bound();
    ASSERT_TRUE(socket && peer);
    std::uint16_t closedPort = 0;
    {
        // The inner scope destroys this socket before the sends, leaving a port number with no
        // listener.
        auto closed = Bound();
        ASSERT_TRUE(closed);
        closedPort = closed->localPort();
    }
    // The system answers these with "port unreachable", which Windows would
    // otherwise hand to the next read as a reset connection.
    for (int sent = 0; sent < 3; ++sent) {
        ASSERT_EQ(socket->SendTo(Bytes{1}, Loopback(closedPort)), 0);
    }
    ASSERT_EQ(peer->SendTo(Bytes{9, 9}, Loopback(socket->localPort())), 0);
    // NextDatagram gives up on any error other than nothing waiting, so a reset connection
    // reported here would fail the test.
    const auto arrival = NextDatagram(*socket);
    ASSERT_TRUE(arrival);
    EXPECT_EQ(arrival->bytes, (Bytes{9, 9}));
}

TEST(WinsockSocket, SendingByAnInterfaceLeavesFromItsAddress) {
    auto receiver = Bound();
    auto sender = Bound();
    ASSERT_TRUE(receiver && sender);
    // The loopback interface's index, as the system reports it on arrival.
    ASSERT_EQ(sender->SendTo(Bytes{1}, Loopback(receiver->localPort())), 0);
    const auto first = NextDatagram(*receiver);
    ASSERT_TRUE(first);
    const int loopbackIndex = first->received.interfaceIndex;

    const Ipv4Address from{127, 0, 0, 2};
    const int sent = sender->SendTo(Bytes{2}, Loopback(receiver->localPort()), loopbackIndex, from);
    ASSERT_EQ(sent, 0) << WinsockSocket::ErrorText(sent);
    const auto second = NextDatagram(*receiver);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->bytes, Bytes{2});
    // The payload is checked before the skip, so under Wine only the sender's address goes
    // unchecked.
    if (UnderWine()) {
        GTEST_SKIP() << "wine leaves IP_PKTINFO out of what it sends: the datagram left by the routed address "
                     << second->received.sender.address.ToDotted() << ", not by " << from.ToDotted();
    }
    // Only the source address is chosen by the call; the port is still the one the sender is bound
    // to.
    EXPECT_EQ(second->received.sender, (Ipv4Endpoint{from, sender->localPort()}));
}

TEST(WinsockSocket, StartingWinsockAgainIsHarmless) {
    EXPECT_EQ(WinsockSocket::Startup(), 0);
    EXPECT_EQ(WinsockSocket::Startup(), 0);
}

}  // namespace
