#include "WaitFor.h"
#include "ui/system/DatagramSocket.h"
#include "ui/system/SocketAddress.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QUdpSocket>

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Received {
    Bytes bytes;
    Ipv4Endpoint sender;
    std::optional<Ipv4Address> localAddress;
};

class DatagramSocketTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(peer.bind(QHostAddress(QStringLiteral("127.0.0.3")), 0)); }

    std::unique_ptr<DatagramSocket> Bind(const DatagramSocket::Options& options, std::uint16_t port = 0) {
        auto bound = DatagramSocket::Bind(
            port,
            [this](const Datagram& datagram) {
                received.push_back(
                    {Bytes(datagram.bytes.begin(), datagram.bytes.end()), datagram.sender, datagram.localAddress});
            },
            options);
        auto* socket = std::get_if<std::unique_ptr<DatagramSocket>>(&bound);
        return socket != nullptr ? std::move(*socket) : nullptr;
    }

    void Send(std::uint16_t port, const Bytes& bytes) {
        peer.writeDatagram(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()),
                           QHostAddress(QHostAddress::LocalHost), port);
    }

    QUdpSocket peer;
    std::vector<Received> received;
};

TEST_F(DatagramSocketTest, EveryDatagramArrivesWholeWithItsSenderAndTheAddressItWasSentTo) {
    DatagramSocket::Options options;
    options.reportLocalAddress = true;
    auto socket = Bind(options);
    ASSERT_NE(socket, nullptr);
    const Bytes largest(DatagramSocket::LargestDatagram, 0xA5);
    for (const Bytes& bytes : {Bytes{}, Bytes{1, 2, 3}, largest}) {
        Send(socket->localPort(), bytes);
    }
    ASSERT_TRUE(WaitFor([&] { return received.size() == 3; }));
    EXPECT_EQ(received[0].bytes, Bytes{});
    EXPECT_EQ(received[1].bytes, (Bytes{1, 2, 3}));
    EXPECT_EQ(received[2].bytes, largest);
    for (const Received& datagram : received) {
        EXPECT_EQ(datagram.sender, (Ipv4Endpoint{{127, 0, 0, 3}, peer.localPort()}));
        EXPECT_EQ(datagram.localAddress, Ipv4Address::Loopback());
    }
}

TEST_F(DatagramSocketTest, OneNotificationReadsAtMostItsShare) {
    for (const int share : {1, 64}) {
        SCOPED_TRACE(share);
        received.clear();
        DatagramSocket::Options options;
        options.readsPerNotification = share;
        auto socket = Bind(options);
        ASSERT_NE(socket, nullptr);
        for (std::uint8_t index = 0; index < 3; ++index) {
            Send(socket->localPort(), Bytes{index});
        }
        // Rounds of the event loop until one brings a notification: it reads
        // its share.
        const QDeadlineTimer deadline(5000);
        while (received.empty() && !deadline.hasExpired()) {
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(received.size(), share == 1 ? 1u : 3u);
        ASSERT_TRUE(WaitFor([&] { return received.size() == 3; }));
        EXPECT_EQ(received[2].bytes, Bytes{2});
    }
}

TEST_F(DatagramSocketTest, APortAnotherSocketHoldsIsRefusedWithTheSystemsReason) {
    QUdpSocket sharing;
    ASSERT_TRUE(
        sharing.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
    auto bound = DatagramSocket::Bind(sharing.localPort(), [](const Datagram&) {}, {});
    const auto* error = std::get_if<SocketError>(&bound);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, EADDRINUSE);
    EXPECT_FALSE(error->reason.isEmpty());
}

TEST_F(DatagramSocketTest, SendsToBroadcastAndReportsWhatTheSystemRefuses) {
    auto socket = Bind({});
    ASSERT_NE(socket, nullptr);
    const Bytes hello{'h', 'i'};
    const Ipv4Address peerAddress(127, 0, 0, 3);
    EXPECT_FALSE(socket->SendTo(hello, {peerAddress, peer.localPort()}));
    ASSERT_TRUE(WaitFor([&] { return peer.hasPendingDatagrams(); }));

    // The loopback network's broadcast address, which the system refuses to
    // a socket that did not ask for broadcasts; nothing leaves the machine.
    const Ipv4Endpoint loopbackBroadcast{{127, 255, 255, 255}, peer.localPort()};
    const int plain = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(plain, 0);
    const sockaddr_in address = SocketAddressOf(loopbackBroadcast);
    const bool plainRefused = ::sendto(plain, hello.data(), hello.size(), 0,
                                       reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 &&
                              errno == EACCES;
    ::close(plain);
    ASSERT_TRUE(plainRefused);
    EXPECT_FALSE(socket->SendTo(hello, loopbackBroadcast));

    const Bytes tooLong(DatagramSocket::LargestDatagram + 1, 0);
    const auto refused = socket->SendTo(tooLong, {peerAddress, peer.localPort()});
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->code, EMSGSIZE);
}

}  // namespace
