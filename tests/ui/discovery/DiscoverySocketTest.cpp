/*
 * Exercises binding, sending and receiving of the discovery socket over real UDP on the loopback
 * interface, and the texts that report a query or a failed bind. The fixture owns two peers and
 * passes the socket a callback that appends each datagram it hands on to shared vectors. A
 * receiving test sends its datagrams, calls Settle to wait for a closing marker, and only then
 * compares those vectors. Binding tests occupy ports with plain Qt sockets first, and some capture
 * the log while the socket binds.
 */
#include "WaitFor.h"
#include "ui/discovery/DiscoveryLog.h"
#include "ui/discovery/DiscoverySocket.h"
#include "ui/discovery/LoopbackPeer.h"

#include <gtest/gtest.h>

#include <QStringList>
#include <QTest>
#include <QUdpSocket>

#include <cerrno>
#include <memory>
#include <vector>

using namespace WireFormat;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr int WaitMs = 5000;

struct Handled {
    Bytes datagram;
    Ipv4Address sender;

    // Lets a whole vector of these be compared in one EXPECT_EQ, which checks order and count
    // along with bytes and sender.
    bool operator==(const Handled&) const = default;
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails. It prints the size
// rather than the bytes, which keeps a failure with large datagrams readable.
void PrintTo(const Handled& handled, std::ostream* out) {
    *out << handled.datagram.size() << " bytes from " << handled.sender.ToDotted();
}

// Everything the discovery category says while it lives, its informational
// messages switched on.
class DiscoveryLogCapture {
public:
    // The static pointer is set before the handler is installed because Record dereferences it
    // unchecked. Since that pointer is shared, only one capture may live at a time.
    DiscoveryLogCapture() {
        capture = this;
        QLoggingCategory::setFilterRules(QStringLiteral("wirelark.discovery.info=true"));
        previous = qInstallMessageHandler(&Record);
    }
    // Reverse order of the constructor: the handler goes first, so no message can reach Record
    // once the pointer is null.
    ~DiscoveryLogCapture() {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        capture = nullptr;
    }

    QStringList lines;

private:
    // Static because Qt takes a plain function pointer. It does not filter by category, so a
    // message from another category also lands in lines, where its prefix shows it and an exact
    // comparison fails.
    static void Record(QtMsgType, const QMessageLogContext& context, const QString& message) {
        capture->lines << QString::fromLatin1(context.category) + QStringLiteral(": ") + message;
    }

    static inline DiscoveryLogCapture* capture = nullptr;
    QtMessageHandler previous = nullptr;
};

// The parentheses matter: braces would pick the initializer-list constructor, which takes the two
// values as elements instead of a count and a fill byte.
Bytes Filled(std::size_t size, std::uint8_t value) {
    return Bytes(size, value);
}

Bytes Joined(Bytes head, std::initializer_list<std::uint8_t> tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// A discovery socket on ports the system picks that sends its queries to a
// peer on 127.0.0.1 and records what it hands on.
class DiscoverySocketTest : public testing::Test {
protected:
    // Port 0 lets the system pick a free port, so tests do not collide with ports already in use.
    // The callback captures the fixture, so the socket must not outlive it; the tests hold it in a
    // local variable.
    DiscoverySocket::BindResult Bind(quint16 first = 0, quint16 second = 0) {
        return DiscoverySocket::Bind(
            relay.QueriesToThis(first, second),
            [this](std::span<const std::uint8_t> datagram, Ipv4Address sender, const ReplyArrival& arrival) {
                // A span owns nothing, so the bytes are copied into a vector that stays valid
                // until the test compares them.
                handled.push_back({Bytes(datagram.begin(), datagram.end()), sender});
                arrivals.push_back(arrival);
            });
    }

    // The socket, or nullptr when it could not be bound.
    std::unique_ptr<DiscoverySocket> MakeSocket(quint16 first = 0, quint16 second = 0) {
        auto bound = Bind(first, second);
        auto* socket = std::get_if<std::unique_ptr<DiscoverySocket>>(&bound);
        return socket ? std::move(*socket) : nullptr;
    }

    // Sends a last datagram from the module peer and waits for it, so that
    // everything sent before it has been read.
    bool Settle(DiscoverySocket& socket) {
        const Bytes marker{'e', 'n', 'd'};
        module.SendTo(socket.localPort(), marker);
        return WaitFor([&] { return !handled.empty() && handled.back().datagram == marker; }, WaitMs);
    }

    LoopbackPeer relay{"127.0.0.1"};
    LoopbackPeer module{"127.0.0.2"};
    std::vector<Handled> handled;
    std::vector<ReplyArrival> arrivals;
};

TEST_F(DiscoverySocketTest, LoopbackRuleTakesTheSenderFromTheLastFourBytes) {
    ASSERT_TRUE(relay.bound && module.bound);
    auto socket = MakeSocket();
    ASSERT_NE(socket, nullptr);
    const Ipv4Address moduleAddress = Ipv4Address(127, 0, 0, 2);

    relay.SendTo(socket->localPort(), Joined(Filled(200, 'a'), {192, 168, 1, 20}));
    module.SendTo(socket->localPort(), Joined(Filled(200, 'b'), {192, 168, 1, 20}));
    relay.SendTo(socket->localPort(), Bytes{1, 2, 3});      // no room for an address: dropped
    relay.SendTo(socket->localPort(), Bytes{10, 0, 0, 7});  // an address and nothing else
    module.SendTo(socket->localPort(), Bytes{});            // nothing arrived
    module.SendTo(socket->localPort(), Bytes{1, 2, 3});     // handled whole
    ASSERT_TRUE(Settle(*socket));

    // Seven datagrams were sent, marker included, and five are expected: the relay's three bytes
    // and the module's empty datagram leave no entry. The relay's bare address does leave one,
    // with empty data.
    const std::vector<Handled> expected = {
        {Filled(200, 'a'), Ipv4Address(192, 168, 1, 20)},
        {Joined(Filled(200, 'b'), {192, 168, 1, 20}), moduleAddress},
        {Bytes{}, Ipv4Address(10, 0, 0, 7)},
        {Bytes{1, 2, 3}, moduleAddress},
        {Bytes{'e', 'n', 'd'}, moduleAddress},
    };
    EXPECT_EQ(handled, expected);
    // Each arrived at the loopback address, by the loopback interface.
    for (const ReplyArrival& arrival : arrivals) {
        EXPECT_EQ(arrival.localAddress, Ipv4Address::Loopback());
        EXPECT_GT(arrival.interfaceIndex, 0);
    }
}

TEST(QueryReport, SaysWhereTheQueryWentWhereNotAndWhatAnswered) {
    // An interface with an error text is listed after those that were asked, separated by a
    // semicolon, and the flag after the list replaces the whole text. An empty interface name
    // leaves just the address.
    const struct {
        QueryReport report;
        int modules;
        const char* expected;
    } cases[] = {
        {{{{QStringLiteral("enp0s31f6"), {10, 77, 0, 1}, {}}, {QStringLiteral("wlan0"), {192, 168, 1, 5}, {}}}, false},
         3,
         "3 modules answered — asked on enp0s31f6 10.77.0.1, wlan0 192.168.1.5"},
        {{{{QStringLiteral("eth0"), {10, 0, 0, 2}, {}},
           {QStringLiteral("wlan0"), {192, 168, 1, 5}, QStringLiteral("Network is unreachable")}},
          false},
         1,
         "1 module answered — asked on eth0 10.0.0.2; wlan0: Network is unreachable"},
        {{{{QStringLiteral("wlan0"), {192, 168, 1, 5}, QStringLiteral("Network is unreachable")}}, false},
         0,
         "0 modules answered — wlan0: Network is unreachable"},
        {{{}, true}, 0, "No network interface can send a broadcast"},
        {{{{QString(), {127, 0, 0, 1}, {}}}, false}, 0, "0 modules answered — asked on 127.0.0.1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.report.Describe(c.modules), QString::fromUtf8(c.expected));
    }
}

// Checks both sides of the 1024 byte limit, and that an oversized datagram is not handed on cut
// short.
TEST_F(DiscoverySocketTest, DatagramsOverTheBufferAreDroppedWhole) {
    auto socket = MakeSocket();
    ASSERT_NE(socket, nullptr);
    module.SendTo(socket->localPort(), Filled(1025, 'x'));
    module.SendTo(socket->localPort(), Filled(1024, 'y'));
    module.SendTo(socket->localPort(), Filled(60000, 'z'));
    // 1024 bytes are room for the datagram, not for the datagram and the
    // relay's address.
    relay.SendTo(socket->localPort(), Joined(Filled(1024, 'r'), {192, 168, 1, 20}));
    // 1020 bytes and the 4 byte address fill the 1024 exactly, while the datagram before it comes
    // to 1028 and is dropped.
    relay.SendTo(socket->localPort(), Joined(Filled(1020, 's'), {192, 168, 1, 20}));
    ASSERT_TRUE(Settle(*socket));

    // Two datagrams that fit plus the marker. The assertion stops the test before the indexing
    // below could run past the end.
    ASSERT_EQ(handled.size(), 3u);
    EXPECT_EQ(handled[0].datagram, Filled(1024, 'y'));
    EXPECT_EQ(handled[1].datagram, Filled(1020, 's'));
    EXPECT_EQ(handled[1].sender, Ipv4Address(192, 168, 1, 20));
}

TEST_F(DiscoverySocketTest, QueriesGoToTheDestinationPortFromEitherLocalPort) {
    QUdpSocket holder;
    // Held without sharing, so the socket's first choice fails and it has to fall back to the
    // second, which the system picks.
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));

    auto socket = MakeSocket(holder.localPort(), 0);
    ASSERT_NE(socket, nullptr);
    EXPECT_NE(socket->localPort(), holder.localPort());

    socket->SendQuery();
    ASSERT_TRUE(WaitFor([&] { return relay.received.size() == 1; }, WaitMs));
    const auto query = BuildDiscoveryQuery();
    EXPECT_EQ(relay.received[0], Bytes(query.begin(), query.end()));
}

TEST_F(DiscoverySocketTest, BothPortsTakenGivesTheSystemsReasonAndLogsIt) {
    QUdpSocket first;
    QUdpSocket second;
    ASSERT_TRUE(first.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    ASSERT_TRUE(second.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    // Starts before the bind attempt, so that lines holds what binding logs.
    DiscoveryLogCapture log;
    auto bound = Bind(first.localPort(), second.localPort());

    const auto* failure = std::get_if<DiscoveryBindFailure>(&bound);
    ASSERT_NE(failure, nullptr);
    // One attempt for each port, in the order tried; the indexing below relies on the count.
    ASSERT_EQ(failure->attempts.size(), 2u);
    EXPECT_EQ(failure->attempts[0].port, first.localPort());
    EXPECT_EQ(failure->attempts[0].error.code, EADDRINUSE);
    EXPECT_EQ(failure->attempts[1].port, second.localPort());
    EXPECT_EQ(failure->attempts[1].error.code, EADDRINUSE);
    EXPECT_TRUE(failure->PortsInUse());
    // Both holders are bound at once without sharing, so their ports differ and the plural form
    // with two numbers applies.
    const QString reason = QStringLiteral("%1 (ports %2 and %3)")
                               .arg(SystemErrorText(EADDRINUSE))
                               .arg(first.localPort())
                               .arg(second.localPort());
    EXPECT_EQ(failure->Reason(), reason);
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("wirelark.discovery: no local port for discovery: ") + reason});
}

TEST_F(DiscoverySocketTest, TheFirstPortTakenIsLoggedWithItsReason) {
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    DiscoveryLogCapture log;
    auto socket = MakeSocket(holder.localPort(), 0);
    ASSERT_NE(socket, nullptr);
    // The port listened on is known only after binding, so the expected line is built from the
    // socket itself.
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("wirelark.discovery: listening on UDP port %1; not bound: %2 "
                                                    "(port %3)")
                                         .arg(socket->localPort())
                                         .arg(SystemErrorText(EADDRINUSE))
                                         .arg(holder.localPort())});
}

TEST(DiscoveryBindFailure, SaysEachReasonOnceWithThePortsItStopped) {
    using Attempt = DiscoveryBindFailure::Attempt;
    // The texts are fixed here instead of taken from the system, so the expected reasons do not
    // depend on its wording.
    const SocketError inUse{EADDRINUSE, QStringLiteral("Address already in use")};
    const SocketError tooMany{EMFILE, QStringLiteral("Too many open files")};
    // Attempts with the same error are merged and a repeated port is named once. One attempt that
    // failed for another reason is enough to make PortsInUse false, as the last case shows.
    const struct {
        const char* title;
        std::vector<Attempt> attempts;
        bool portsInUse;
        const char* reason;
    } cases[] = {
        {"both in use", {{24817, inUse}, {24818, inUse}}, true, "Address already in use (ports 24817 and 24818)"},
        {"the same port twice", {{4000, inUse}, {4000, inUse}}, true, "Address already in use (port 4000)"},
        {"no descriptor left",
         {{24817, tooMany}, {24818, tooMany}},
         false,
         "Too many open files (ports 24817 and 24818)"},
        {"different reasons",
         {{24817, inUse}, {24818, tooMany}},
         false,
         "Address already in use (port 24817); Too many open files (port 24818)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const DiscoveryBindFailure failure{c.attempts};
        EXPECT_EQ(failure.PortsInUse(), c.portsInUse);
        EXPECT_EQ(failure.Reason(), QString::fromLatin1(c.reason));
    }
}

TEST_F(DiscoverySocketTest, APortHeldBySharingSocketsStillCountsAsTaken) {
    // A holder that allows sharing could be joined by a socket that asks for
    // sharing too; the discovery socket must not ask.
    QUdpSocket sharing;
    ASSERT_TRUE(
        sharing.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint));
    // Had the socket joined the shared port, the bind would succeed there and localPort would
    // equal the holder's; a different port shows that it moved on to the second choice.
    auto socket = MakeSocket(sharing.localPort(), 0);
    ASSERT_NE(socket, nullptr);
    EXPECT_NE(socket->localPort(), sharing.localPort());
}

}  // namespace
