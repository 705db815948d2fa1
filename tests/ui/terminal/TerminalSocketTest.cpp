// The terminal socket on its own, made from a port and a handler, with no
// window anywhere: as the command line uses it.
#include "UdpPeer.h"
#include "WaitFor.h"
#include "core/base/Bytes.h"
#include "ui/terminal/TerminalSocket.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QUdpSocket>

#include <memory>
#include <string>
#include <vector>

namespace {

// What the handler was given for one datagram, with the bytes copied into a string of its own so
// they can be compared once the handler has returned. shown is true when a record came with the
// datagram.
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
    // The low 16 bits of 65536 are 0, so the bind asks for port 0 and the system picks a free
    // port; only the socket can say which one.
    const quint16 port = (*socket)->boundPort();
    ASSERT_NE(port, 0);

    UdpPeer peer;
    const std::int64_t before = CurrentTimeMicroseconds();
    // Three bytes, none, 2049 and 2048: the empty one and the one a byte over 2048 are handed on
    // without a record.
    peer.SendTo(port, "one");
    peer.SendTo(port, QByteArray());
    peer.SendTo(port, QByteArray(2049, 'x'));
    peer.SendTo(port, QByteArray(2048, 'y'));
    // The handler adds an entry for each datagram, shown or not, so all four count here; the
    // checks below index them in the order sent.
    ASSERT_TRUE(WaitFor([&] { return handled.size() == 4; }));

    const Ipv4Endpoint sender{Ipv4Address::Loopback(), peer.port()};
    const bool shown[] = {true, false, false, true};
    for (std::size_t index = 0; index < handled.size(); ++index) {
        EXPECT_EQ(handled[index].sender, sender) << index;
        EXPECT_EQ(handled[index].shown, shown[index]) << index;
        EXPECT_EQ(handled[index].stamp.local, (Ipv4Endpoint{Ipv4Address::Loopback(), port})) << index;
        // The stamp may lie up to one second before the clock reading taken ahead of the sends.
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
    // Datagrams that are not shown still count their bytes: 3 + 0 + 2049 + 2048 = 4100.
    EXPECT_EQ(counters.receivedBytes, 3u + 2049u + 2048u);
    EXPECT_EQ(counters.lost, 0u);

    // A false result is success here: it holds no failure, and the peer then receives the four
    // bytes.
    EXPECT_FALSE((*socket)->SendTo(AsBytes("back"), sender));
    EXPECT_EQ(peer.Receive().data(), "back");
    EXPECT_EQ((*socket)->Counters().sent, 1u);
    EXPECT_EQ((*socket)->Counters().sentBytes, 4u);
}

TEST(TerminalSocket, APortInUseGivesTheReasonAndNoSocket) {
    QUdpSocket holder;
    // Holds a port the system chose, unshared, so that the Create below must fail to bind it.
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    auto created = TerminalSocket::Create(holder.localPort(),
                                          [](const TerminalSocket::Arrival&, std::unique_ptr<PacketRecord>) {});
    const auto* reason = std::get_if<QString>(&created);
    ASSERT_NE(reason, nullptr);
    EXPECT_EQ(*reason, QStringLiteral("port %1 is in use by another program").arg(holder.localPort()));
}

}  // namespace
