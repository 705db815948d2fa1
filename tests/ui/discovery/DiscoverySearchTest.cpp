// The search as the command line runs it: no window, a tree that only
// records, queries to a relay peer on 127.0.0.1.
#include "WaitFor.h"
#include "core/discovery/ModuleReplies.h"
#include "core/discovery/RecordingDeviceTree.h"
#include "ui/discovery/DiscoverySearch.h"
#include "ui/discovery/LoopbackPeer.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace {

constexpr int WaitMs = 5000;
// Long enough never to fire during a test, so that the test drives the ticks.
constexpr int ManualTicks = 3'600'000;

TEST(DiscoverySearch, SendsNothingBeforeStartThenRunsTheScheduleAndSaysWhenItEnds) {
    LoopbackPeer relay;
    ASSERT_TRUE(relay.bound);
    RecordingDeviceTree tree;
    DiscoverySearch search(relay.QueriesToThis(), tree, ManualTicks);
    ASSERT_NE(search.discoverySocket(), nullptr);
    QSignalSpy queried(&search, &DiscoverySearch::queried);
    QSignalSpy finished(&search, &DiscoverySearch::searchFinished);
    ASSERT_TRUE(relay.Settle(WaitMs));
    EXPECT_EQ(relay.received.size(), 1u);

    search.Start();
    EXPECT_TRUE(search.searching());
    EXPECT_EQ(search.StatusText(), QStringLiteral("0 modules answered — asked on 127.0.0.1"));
    const WireFormat::ReplyFields module = Module(5);
    relay.RelayTo(search.discoverySocket()->localPort(), WireFormat::BuildReply(module), Ipv4Address(192, 168, 1, 5));
    ASSERT_TRUE(WaitFor([&] { return search.deviceList().ModuleCount() == 1; }, WaitMs));
    EXPECT_EQ(search.StatusText(), QStringLiteral("1 module answered — asked on 127.0.0.1"));
    // The reply came from the relay on the loopback interface.
    const auto arrival = search.ArrivalOf(module.interfaceMac);
    ASSERT_TRUE(arrival);
    EXPECT_EQ(arrival->localAddress, Ipv4Address::Loopback());
    EXPECT_FALSE(search.ArrivalOf(Module(6).interfaceMac));

    for (int tick = 1; tick <= DiscoverySearch::TicksPerSearch; ++tick) {
        search.Tick();
        EXPECT_EQ(finished.size(), tick == DiscoverySearch::TicksPerSearch ? 1 : 0) << tick;
    }
    EXPECT_FALSE(search.searching());
    EXPECT_EQ(queried.size(), 1 + DiscoverySearch::TicksPerSearch);
    ASSERT_TRUE(relay.Settle(WaitMs));
    EXPECT_EQ(relay.CountDiscoveryQueries(), 1);
    EXPECT_EQ(relay.CountKnownDevicesQueries(), DiscoverySearch::TicksPerSearch);
}

}  // namespace
