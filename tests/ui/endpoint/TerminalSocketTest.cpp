// The terminal socket on its own, made from a port and a handler, with no
// window anywhere: as the command line uses it.
#include "PrivateNetwork.h"
#include "StampingPeer.h"
#include "UdpPeer.h"
#include "WaitFor.h"
#include "core/base/Bytes.h"
#include "core/base/DatagramRing.h"
#include "ui/endpoint/TerminalSocket.h"
#include "ui/system/LocalTime.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QHostAddress>
#include <QUdpSocket>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Handled {
    std::string bytes;
    Ipv4Endpoint sender;
    RecordStamp stamp;
    bool shown;
};

TEST(TerminalSocket, HandsOnEveryDatagramAndARecordOfEachShownOne) {
    std::vector<Handled> handled;
    std::vector<std::unique_ptr<PacketRecord>> records;
    // A stored port above 65535 binds its low 16 bits and is what the
    // records say.
    auto created = TerminalSocket::Create(
        65536, [&](const TerminalSocket::Arrival& arrival, std::unique_ptr<PacketRecord> record) {
            handled.push_back({std::string(AsText(arrival.bytes)), arrival.sender, arrival.stamp, record != nullptr});
            if (record) {
                records.push_back(std::move(record));
            }
        });
    auto* socket = std::get_if<std::unique_ptr<TerminalSocket>>(&created);
    ASSERT_NE(socket, nullptr);
    const quint16 port = (*socket)->boundPort();
    ASSERT_NE(port, 0);

    UdpPeer peer;
    const std::int64_t before = CurrentTimeMicroseconds();
    peer.SendTo(port, "one");
    peer.SendTo(port, QByteArray());
    peer.SendTo(port, QByteArray(2049, 'x'));
    peer.SendTo(port, QByteArray(2048, 'y'));
    ASSERT_TRUE(WaitFor([&] { return handled.size() == 4; }));

    const Ipv4Endpoint sender{Ipv4Address::Loopback(), peer.port()};
    const bool shown[] = {true, false, false, true};
    for (std::size_t index = 0; index < handled.size(); ++index) {
        EXPECT_EQ(handled[index].sender, sender) << index;
        EXPECT_EQ(handled[index].shown, shown[index]) << index;
        EXPECT_EQ(handled[index].stamp.local, (Ipv4Endpoint{Ipv4Address::Loopback(), port})) << index;
        EXPECT_GE(handled[index].stamp.timeMicroseconds, before - 1'000'000) << index;
        EXPECT_LE(handled[index].stamp.timeMicroseconds, CurrentTimeMicroseconds()) << index;
    }
    // The over-long datagram arrives whole, for a capture to keep.
    EXPECT_EQ(handled[2].bytes, std::string(2049, 'x'));
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(AsText(records[0]->payload()), "one");
    EXPECT_EQ(records[0]->localPort(), 65536);
    EXPECT_EQ(records[0]->direction(), Rx);
    EXPECT_EQ(records[1]->length(), 2048);

    const TrafficCounters counters = (*socket)->Counters();
    EXPECT_EQ(counters.received, 4u);
    EXPECT_EQ(counters.notShown, 2u);
    EXPECT_EQ(counters.receivedBytes, 3u + 2049u + 2048u);
    EXPECT_EQ(counters.lost, 0u);

    EXPECT_FALSE((*socket)->SendTo(AsBytes("back"), sender));
    EXPECT_EQ(peer.Receive().data(), "back");
    EXPECT_EQ((*socket)->Counters().sent, 1u);
    EXPECT_EQ((*socket)->Counters().sentBytes, 4u);
}

TEST(TerminalSocket, APortInUseGivesTheReasonAndNoSocket) {
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    auto created = TerminalSocket::Create(holder.localPort(),
                                          [](const TerminalSocket::Arrival&, std::unique_ptr<PacketRecord>) {});
    const auto* reason = std::get_if<QString>(&created);
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(*reason, QStringLiteral("port %1 is in use by another program").arg(holder.localPort()));
}

// A datagram that carries its number in its first four bytes.
QByteArray Numbered(std::uint32_t number, int length) {
    QByteArray bytes(length, 'n');
    std::memcpy(bytes.data(), &number, sizeof number);
    return bytes;
}

std::uint32_t NumberOf(std::span<const std::uint8_t> bytes) {
    std::uint32_t number = 0;
    std::memcpy(&number, bytes.data(), std::min(bytes.size(), sizeof number));
    return number;
}

// The numbers a series of sockets handed on, and what they counted.
struct Handed {
    std::vector<std::uint32_t> numbers;
    std::uint64_t received = 0;
    std::uint64_t lost = 0;
    std::uint64_t lostInRing = 0;

    std::unique_ptr<TerminalSocket> Listen(std::uint16_t port, std::size_t ringBytes) {
        auto created = TerminalSocket::Create(
            port,
            [this](const TerminalSocket::Arrival& arrival, std::unique_ptr<PacketRecord>) {
                numbers.push_back(NumberOf(arrival.bytes));
            },
            ringBytes);
        auto* socket = std::get_if<std::unique_ptr<TerminalSocket>>(&created);
        return socket != nullptr ? std::move(*socket) : nullptr;
    }

    // Closes the socket and adds what it counted.
    void Close(std::unique_ptr<TerminalSocket>& socket) {
        socket->Close();
        const TrafficCounters counters = socket->Counters();
        EXPECT_EQ(counters.lost, counters.lostInQueue + counters.lostInRing);
        received += counters.received;
        lost += counters.lost;
        lostInRing += counters.lostInRing;
        socket.reset();
    }

    bool InOrderOnce() const {
        for (std::size_t index = 1; index < numbers.size(); ++index) {
            if (numbers[index - 1] >= numbers[index]) {
                return false;
            }
        }
        return true;
    }
};

// Keeps the calling thread on the processor it runs on, while it lives.
// The system hands a datagram sent on 127.0.0.1 to the receiving socket from
// a queue of that processor's, later when it is busy: datagrams sent from
// one processor reach their sockets in the order they were sent, and one
// sent to the sender itself behind them arrives only after they have.
class OnOneProcessor {
public:
    OnOneProcessor() : processor_(::sched_getcpu()) {
        pinned_ = processor_ >= 0 && ::sched_getaffinity(0, sizeof before_, &before_) == 0;
        if (pinned_) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(processor_, &one);
            pinned_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
        }
    }
    ~OnOneProcessor() {
        if (pinned_) {
            ::sched_setaffinity(0, sizeof before_, &before_);
        }
    }
    OnOneProcessor(const OnOneProcessor&) = delete;
    OnOneProcessor& operator=(const OnOneProcessor&) = delete;

    bool pinned() const { return pinned_; }
    int processor() const { return processor_; }

private:
    int processor_;
    bool pinned_ = false;
    cpu_set_t before_{};
};

// Datagrams a processor's queue of arriving datagrams dropped for being
// full, from /proc/net/softnet_stat: lost before they reached any socket.
std::optional<std::uint64_t> ProcessorQueueDrops(int processor) {
    QFile table(QStringLiteral("/proc/net/softnet_stat"));
    if (!table.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    int line = 0;
    for (const QByteArray& row : table.readAll().split('\n')) {
        const QList<QByteArray> fields = row.simplified().split(' ');
        if (fields.size() < 2) {
            continue;
        }
        // The processor's number, where the system says it; else the line's.
        const int number = fields.size() >= 13 ? static_cast<int>(fields[12].toUInt(nullptr, 16)) : line;
        if (number == processor) {
            return fields[1].toULongLong(nullptr, 16);
        }
        ++line;
    }
    return std::nullopt;
}

// One socket after another on the same port, each closed while a burst is
// still on its way through it: in the system's queue, being read, in the
// ring, and partly handed on. Closing hands on all it took in: every
// datagram sent is handed on once, in order, or counted as lost where it
// was lost.
//
// Each burst has reached the socket before it closes, as the test makes
// sure: on a busy machine the system may hand a datagram sent a moment
// before to the socket only after the socket stopped taking them (turned
// away then, no loss), or to the next socket on the port.
TEST(TerminalSocket, ClosingHandsOnAllItTookInAndCountsWhatItLost) {
    struct Round {
        const char* name;
        std::size_t ringBytes;
        int length;
        // Whether the event loop takes part of the burst before closing.
        bool takesSome;
    };
    // The overflowing rings hold fewer datagrams than one read of the
    // reader thread takes: they overflow whoever takes from them.
    const Round rounds[] = {
        {"unread", TerminalSocket::RingBytes, 64, false},
        {"partly taken", TerminalSocket::RingBytes, 1400, true},
        {"ring overflows", 20 * DatagramRing::EntrySize(64), 64, false},
        {"ring overflows while taken", 20 * DatagramRing::EntrySize(1400), 1400, true},
    };
    constexpr std::uint32_t Burst = 400;
    UdpPeer peer;
    Handed handed;
    std::uint16_t port = 0;
    std::uint32_t next = 0;
    // Dropped before any socket, by the processor's queue.
    std::uint64_t droppedBefore = 0;
    for (const Round& round : rounds) {
        SCOPED_TRACE(round.name);
        auto socket = handed.Listen(port, round.ringBytes);
        ASSERT_NE(socket, nullptr);
        port = socket->boundPort();
        const std::size_t before = handed.numbers.size();
        const std::uint64_t lostBefore = handed.lost;
        std::optional<std::uint64_t> dropsBefore;
        std::optional<std::uint64_t> dropsAfter;
        {
            const OnOneProcessor pinned;
            ASSERT_TRUE(pinned.pinned());
            dropsBefore = ProcessorQueueDrops(pinned.processor());
            for (std::uint32_t index = 0; index < Burst; ++index) {
                ASSERT_TRUE(peer.SendTo(port, Numbered(next++, round.length)));
            }
            ASSERT_TRUE(peer.SendTo(peer.port(), "behind the burst"));
            ASSERT_EQ(peer.Receive().data(), "behind the burst");
            dropsAfter = ProcessorQueueDrops(pinned.processor());
        }
        if (round.takesSome) {
            ASSERT_TRUE(WaitFor([&] { return handed.numbers.size() > before; }));
        }
        handed.Close(socket);
        const std::uint64_t accounted = handed.numbers.size() - before + (handed.lost - lostBefore);
        if (dropsBefore && dropsAfter && *dropsAfter > *dropsBefore) {
            // Other traffic filled the processor's queue: some of the burst
            // may never have reached the socket.
            droppedBefore += *dropsAfter - *dropsBefore;
            EXPECT_GE(accounted, Burst - (*dropsAfter - *dropsBefore));
            EXPECT_LE(accounted, Burst);
        } else {
            EXPECT_EQ(accounted, Burst);
        }
        if (round.ringBytes != TerminalSocket::RingBytes) {
            EXPECT_GT(handed.lost, lostBefore);
        }
    }
    EXPECT_EQ(handed.received, handed.numbers.size());
    EXPECT_LE(handed.received + handed.lost, next);
    EXPECT_GE(handed.received + handed.lost + droppedBefore, next);
    EXPECT_TRUE(handed.InOrderOnce());
}

// The time of a send is when the system handed the datagram to the network
// device: after the send began, and before the peer's system received it.
// The clock read after the send was later than both.
TEST(TerminalSocket, ASendsTimeIsTheSystemsTransmitStamp) {
    auto created = TerminalSocket::Create(0, [](const TerminalSocket::Arrival&, std::unique_ptr<PacketRecord>) {});
    auto* socket = std::get_if<std::unique_ptr<TerminalSocket>>(&created);
    ASSERT_NE(socket, nullptr);
    StampingPeer peer;
    for (int index = 0; index < 20; ++index) {
        const std::int64_t before = StampingPeer::Now();
        ASSERT_FALSE((*socket)->SendTo(AsBytes("tick"), {Ipv4Address::Loopback(), peer.port()}));
        const std::int64_t sent = (*socket)->lastSentTimeMicroseconds();
        const auto arrived = peer.Receive();
        ASSERT_TRUE(arrived);
        EXPECT_GE(sent, before) << index;
        EXPECT_LE(sent, arrived->timeMicroseconds) << index;
    }
}

// One of the namespace's UDP counters: NoPorts, datagrams that reached no
// socket (a port nobody held); InErrors, those a socket dropped (its queue
// full, or turned away as it closed).
std::optional<std::uint64_t> UdpCounter(const QByteArray& name) {
    QFile table(QStringLiteral("/proc/net/snmp"));
    if (!table.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QList<QByteArray> names;
    for (const QByteArray& line : table.readAll().split('\n')) {
        if (!line.startsWith("Udp: ")) {
            continue;
        }
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (names.isEmpty()) {
            names = fields;
        } else if (const qsizetype column = names.indexOf(name); column > 0 && column < fields.size()) {
            return fields[column].toULongLong();
        }
    }
    return std::nullopt;
}

// A thread floods the port without pause while the socket on it is closed
// and made anew, again and again: every number is handed on at most once, in
// order, and each one sent was handed on, lost in a ring, or dropped by a
// socket or reached the port while no socket took it, both of which the
// system counts; what the sockets counted as lost in their queues is among
// the system's drops.
TEST(TerminalSocket, ReplacingTheSocketUnderAFloodLosesAndDuplicatesNothing) {
    if (!InPrivateNetwork()) {
        GTEST_SKIP() << "counts the datagrams that reached no socket from the system's counters, which only a "
                        "private network namespace keeps for this test alone; run the tests as root to include it";
    }
    const auto noPortsBefore = UdpCounter("NoPorts");
    const auto dropsBefore = UdpCounter("InErrors");
    ASSERT_TRUE(noPortsBefore && dropsBefore);
    Handed handed;
    auto socket = handed.Listen(0, TerminalSocket::RingBytes);
    ASSERT_NE(socket, nullptr);
    const std::uint16_t port = socket->boundPort();

    std::atomic<bool> sending = true;
    std::atomic<std::uint32_t> sent = 0;
    std::thread sender([&] {
        // In the order sent (see OnOneProcessor).
        const OnOneProcessor pinned;
        const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in destination{};
        destination.sin_family = AF_INET;
        destination.sin_port = htons(port);
        destination.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        for (std::uint32_t number = 0; sending.load(); ++number) {
            const QByteArray bytes = Numbered(number, 64);
            if (::sendto(descriptor, bytes.constData(), static_cast<std::size_t>(bytes.size()), 0,
                         reinterpret_cast<const sockaddr*>(&destination), sizeof destination) < 0) {
                break;
            }
            sent.store(number + 1);
        }
        ::close(descriptor);
    });
    for (int round = 0; round < 8; ++round) {
        const std::size_t before = handed.numbers.size();
        const bool flowing = WaitFor([&] { return handed.numbers.size() >= before + 500; });
        // Every other socket has a ring too small for the flood.
        handed.Close(socket);
        if (!flowing) {
            break;
        }
        socket = handed.Listen(port, round % 2 == 0 ? 100 * DatagramRing::EntrySize(64) : TerminalSocket::RingBytes);
        if (socket == nullptr) {
            break;
        }
    }
    sending = false;
    sender.join();
    ASSERT_NE(socket, nullptr);
    handed.Close(socket);

    EXPECT_TRUE(handed.InOrderOnce());
    EXPECT_EQ(handed.received, handed.numbers.size());
    // Datagrams still on their way through the system when the last socket
    // closed reach no socket a moment later.
    std::uint64_t noPorts = 0;
    std::uint64_t drops = 0;
    EXPECT_TRUE(WaitFor([&] {
        noPorts = UdpCounter("NoPorts").value_or(0) - *noPortsBefore;
        drops = UdpCounter("InErrors").value_or(0) - *dropsBefore;
        return handed.received + handed.lostInRing + drops + noPorts >= sent.load();
    }));
    EXPECT_EQ(handed.received + handed.lostInRing + drops + noPorts, sent.load())
        << handed.received << " handed on, " << handed.lostInRing << " lost in rings, " << drops
        << " dropped by sockets, " << noPorts << " reached no socket";
    EXPECT_LE(handed.lost - handed.lostInRing, drops);
}

}  // namespace
