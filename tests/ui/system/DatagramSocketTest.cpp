#include "WaitFor.h"
#include "core/base/DatagramRing.h"
#include "ui/system/DatagramAnswerer.h"
#include "ui/system/DatagramSocket.h"
#include "ui/system/RecordingSocket.h"
#include "ui/system/SocketAddress.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QNetworkDatagram>
#include <QUdpSocket>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using Received = ReceivedDatagram;

class DatagramSocketTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(peer.bind(QHostAddress(QStringLiteral("127.0.0.3")), 0)); }

    std::unique_ptr<DatagramSocket> Bind(const DatagramSocket::Options& options, std::uint16_t port = 0) {
        return BindRecording(port, options, received);
    }

    void Send(std::uint16_t port, const Bytes& bytes) {
        peer.writeDatagram(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()),
                           QHostAddress(QHostAddress::LocalHost), port);
    }

    QUdpSocket peer;
    std::vector<Received> received;
};

TEST_F(DatagramSocketTest, EveryDatagramArrivesWholeWithItsSenderAndTheAddressItWasSentTo) {
    // Read on the event loop, and by a reader thread into a ring.
    for (const std::size_t ringBytes : {std::size_t{0}, std::size_t{1} << 20}) {
        SCOPED_TRACE(ringBytes);
        received.clear();
        DatagramSocket::Options options;
        options.reportLocalAddress = true;
        options.ringBytes = ringBytes;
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
        // The socket still sends while its thread waits in a read.
        EXPECT_FALSE(socket->SendTo(Bytes{9}, {{127, 0, 0, 3}, peer.localPort()}));
        ASSERT_TRUE(WaitFor([&] { return peer.hasPendingDatagrams(); }));
        peer.receiveDatagram();
    }
}

std::uint32_t NumberOf(const Bytes& bytes) {
    std::uint32_t number = 0;
    std::memcpy(&number, bytes.data(), std::min(bytes.size(), sizeof number));
    return number;
}

Bytes Numbered(std::uint32_t number, std::size_t length) {
    Bytes bytes(length, 0x6E);
    std::memcpy(bytes.data(), &number, sizeof number);
    return bytes;
}

// The window is busy (no event loop runs) while a burst arrives, more than
// the ring holds: the reader thread reads on and counts what it could not
// keep; closing reads what the system still queued. Every datagram is then
// handed on once, in order, or counted as lost in the ring or in the queue.
TEST_F(DatagramSocketTest, AFullRingCountsWhatItCouldNotKeepAndClosingHandsOnTheRest) {
    constexpr std::uint32_t Count = 300;
    constexpr std::size_t Length = 64;
    DatagramSocket::Options options;
    options.ringBytes = 40 * DatagramRing::EntrySize(Length);
    options.reportQueueDrops = true;
    auto socket = Bind(options);
    ASSERT_NE(socket, nullptr);
    for (std::uint32_t number = 0; number < Count; ++number) {
        Send(socket->localPort(), Numbered(number, Length));
    }
    socket->Close();
    const std::uint64_t queueDrops = socket->QueueDrops().value_or(0);
    EXPECT_GT(socket->RingLosses(), 0u);
    EXPECT_EQ(received.size() + socket->RingLosses() + queueDrops, Count);
    for (std::size_t index = 1; index < received.size(); ++index) {
        ASSERT_LT(NumberOf(received[index - 1].bytes), NumberOf(received[index].bytes)) << index;
    }
    // Nothing is read after closing.
    const std::size_t handed = received.size();
    Send(socket->localPort(), Numbered(Count, Length));
    QCoreApplication::processEvents();
    EXPECT_EQ(received.size(), handed);
}

// Bytes waiting in the system's receive queue of the socket bound to port,
// from /proc/net/udp.
std::optional<std::uint64_t> QueuedBytes(std::uint16_t port) {
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray localColumn = ":" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 5 && fields[1].endsWith(localColumn)) {
            return fields[4].mid(fields[4].indexOf(':') + 1).toULongLong(nullptr, 16);
        }
    }
    return std::nullopt;
}

TEST_F(DatagramSocketTest, StoppedReadingHandsOnWhatWasReadAndLeavesTheRestQueued) {
    DatagramSocket::Options options;
    options.ringBytes = 1 << 20;
    auto socket = Bind(options);
    ASSERT_NE(socket, nullptr);
    const std::uint16_t port = socket->localPort();
    // Read by the thread while the event loop does not run: in the ring.
    Send(port, Bytes{1});
    const QDeadlineTimer deadline(5000);
    while (QueuedBytes(port) != 0u && !deadline.hasExpired()) {
        std::this_thread::yield();
    }
    ASSERT_EQ(QueuedBytes(port), 0u);
    socket->StopReading();
    Send(port, Bytes{2});
    Send(port, Bytes{3});
    ASSERT_TRUE(WaitFor([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0].bytes, Bytes{1});
    EXPECT_GT(QueuedBytes(port).value_or(0), 0u);
    socket->Close();
    QCoreApplication::processEvents();
    EXPECT_EQ(received.size(), 1u);
}

// An answerer that holds the reader thread between its read and the ring
// until released: the thread then has a datagram that neither the system's
// queue nor the ring holds.
class HoldingAnswerer final : public DatagramAnswerer {
public:
    std::atomic<bool> entered{false};
    std::atomic<bool> released{false};

    std::size_t Prepare(const Datagram&, std::int64_t, Thread&) override {
        entered = true;
        const QDeadlineTimer deadline(5000);
        while (!released && !deadline.hasExpired()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return 0;
    }
    void Answer(std::uint64_t, Thread&) override {}
    void Forget() override {}
    std::optional<std::int64_t> NextDue() override { return std::nullopt; }
    void SendDue(Thread&) override {}
    void End(Thread&) override {}
};

// What an expect's deadline asks: hand on what arrived until now, and say
// whether more of it is still to come.
TEST_F(DatagramSocketTest, TakingWhatWasGatheredCountsWhatTheReaderStillHolds) {
    auto answerer = std::make_shared<HoldingAnswerer>();
    DatagramSocket::Options options;
    options.ringBytes = 1 << 20;
    options.answerer = answerer;
    auto socket = Bind(options);
    ASSERT_NE(socket, nullptr);
    // A quiet socket has nothing to come: a deadline is judged at once.
    EXPECT_FALSE(socket->TakeGathered());

    Send(socket->localPort(), Bytes{7});
    const QDeadlineTimer deadline(5000);
    while (!answerer->entered && !deadline.hasExpired()) {
        std::this_thread::yield();
    }
    ASSERT_TRUE(answerer->entered);
    EXPECT_TRUE(socket->TakeGathered());
    EXPECT_TRUE(received.empty());

    answerer->released = true;
    ASSERT_TRUE(WaitFor([&] { return !socket->TakeGathered() && !received.empty(); }));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].bytes, Bytes{7});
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

TEST_F(DatagramSocketTest, ItCountsTheQueuesDropsOnlyWhenAsked) {
    auto unasked = Bind({});
    ASSERT_NE(unasked, nullptr);
    EXPECT_FALSE(unasked->countsQueueDrops());
    DatagramSocket::Options options;
    options.reportQueueDrops = true;
    auto asked = Bind(options);
    ASSERT_NE(asked, nullptr);
    EXPECT_TRUE(asked->countsQueueDrops());
    EXPECT_EQ(asked->QueueDrops(), 0u);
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
