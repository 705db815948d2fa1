/*
 * Sends real datagrams over loopback between a plain peer and the program's socket, and checks
 * what reaches the handler and what the socket reports back. The fixture's sockets append each
 * datagram to one shared vector, either from the event loop or by way of a reader thread's ring.
 * Tests therefore wait on that vector, or close the socket, before they look into it. The last
 * tests need no traffic: they check a counter text and that Winsock starts.
 */
#include "UdpPeer.h"
#include "WaitFor.h"
#include "ui/endpoint/CounterTexts.h"
#include "ui/endpoint/TerminalSocket.h"
#include "ui/system/DatagramSocket.h"
#include "ui/system/RecordingSocket.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <cerrno>
#include <memory>
#include <vector>

// The program's sockets on Winsock, through the event loop, as the window
// and the commands use them.

namespace {

using Bytes = std::vector<std::uint8_t>;
using Received = ReceivedDatagram;

// The handler keeps a reference to received. Sockets are locals of the test bodies, so they are
// gone before the fixture's vector is.
class DatagramSocketWindows : public testing::Test {
protected:
    // ringBytes 0 reads on the event loop, else on a reader thread.
    std::unique_ptr<DatagramSocket> Bind(std::size_t ringBytes = 0) {
        DatagramSocket::Options options;
        options.ringBytes = ringBytes;
        options.readsPerNotification = 64;
        options.reportLocalAddress = true;
        // Asked for although no count is expected, so that an empty count comes from the system
        // and not from an option left off.
        options.reportQueueDrops = true;
        options.reportTime = true;
        return BindRecording(0, options, received);
    }

    UdpPeer peer;
    std::vector<Received> received;
};

constexpr std::size_t RingBytes = 1 << 20;

TEST_F(DatagramSocketWindows, DatagramsArriveWholeInOrderWithSenderAndLocalAddress) {
    for (const std::size_t ringBytes : {std::size_t{0}, RingBytes}) {
        SCOPED_TRACE(ringBytes);
        // Both rounds share the vector; with the first round's three entries left in it, the wait
        // below would end at once.
        received.clear();
        auto socket = Bind(ringBytes);
        ASSERT_NE(socket, nullptr);
        const QByteArray largest(static_cast<qsizetype>(DatagramSocket::LargestDatagram), '\xA5');
        // The empty payload is still a datagram of its own and has to arrive as an entry with no
        // bytes.
        for (const QByteArray& payload : {QByteArray(), QByteArray("abc"), largest}) {
            ASSERT_TRUE(peer.SendTo(socket->localPort(), payload));
        }
        ASSERT_TRUE(WaitFor([&] { return received.size() == 3; }));
        EXPECT_EQ(received[0].bytes.size(), 0u);
        EXPECT_EQ(received[1].bytes, (Bytes{'a', 'b', 'c'}));
        EXPECT_EQ(received[2].bytes.size(), DatagramSocket::LargestDatagram);
        for (const Received& datagram : received) {
            EXPECT_EQ(datagram.sender, (Ipv4Endpoint{Ipv4Address::Loopback(), peer.port()}));
            EXPECT_EQ(datagram.localAddress, Ipv4Address::Loopback());
            // Windows keeps no count of a queue's drops.
            EXPECT_EQ(datagram.queueDrops, std::nullopt);
        }
        EXPECT_FALSE(socket->countsQueueDrops());
    }
}

TEST_F(DatagramSocketWindows, ClosingHandsOnWhatTheReaderThreadFoundQueued) {
    auto socket = Bind(RingBytes);
    ASSERT_NE(socket, nullptr);
    for (const char* text : {"one", "two", "three"}) {
        ASSERT_TRUE(peer.SendTo(socket->localPort(), text));
    }
    // No event loop has run since the sends, so whatever the vector holds right after this call
    // was handed on by the time Close returned.
    socket->Close();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[2].bytes, (Bytes{'t', 'h', 'r', 'e', 'e'}));
}

TEST_F(DatagramSocketWindows, SendsAndReportsAHeldPortAsInUse) {
    auto socket = Bind();
    ASSERT_NE(socket, nullptr);
    const Bytes hello{'h', 'i'};
    EXPECT_EQ(socket->SendTo(hello, {Ipv4Address::Loopback(), peer.port()}), std::nullopt);
    const QNetworkDatagram arrived = peer.Receive();
    ASSERT_TRUE(arrived.isValid());
    EXPECT_EQ(arrived.data(), QByteArray("hi"));
    // The sender's port shows that the datagram left through the bound socket itself.
    EXPECT_EQ(arrived.senderPort(), socket->localPort());

    // The first socket is still open and holds the port, so this bind has to give the error
    // alternative; get_if returns null if it succeeded.
    auto second = DatagramSocket::Bind(socket->localPort(), [](const Datagram&) {}, {});
    const auto* error = std::get_if<SocketError>(&second);
    ASSERT_NE(error, nullptr);
    // The code is errno's EADDRINUSE, not Winsock's own WSAEADDRINUSE, so callers can compare it
    // as on other systems.
    EXPECT_EQ(error->code, EADDRINUSE);
    EXPECT_EQ(error->reason, SystemErrorText(EADDRINUSE));
    EXPECT_FALSE(error->reason.isEmpty());
}

TEST(TerminalSocketWindows, TheLostCountSaysWindowsDoesNotKeepOne) {
    auto created = TerminalSocket::Create(0, [](const TerminalSocket::Arrival&, std::unique_ptr<PacketRecord>) {});
    // Checked first because std::get throws when the variant holds the other alternative.
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<TerminalSocket>>(created));
    const auto& socket = std::get<std::unique_ptr<TerminalSocket>>(created);
    EXPECT_EQ(CounterTexts::Terminal(socket->Counters()),
              QStringLiteral("0 received, 0 sent, 0 not shown, lost: not counted on this system"));
}

TEST(SocketLayer, WinsockStarts) {
    EXPECT_TRUE(SocketLayerAvailable());
}

}  // namespace
