#include "core/packetlog/PacketRecord.h"
#include "core/packetlog/RecordTimeline.h"
#include "core/packetlog/RecordTimes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

// 2026-12-17 05:23:03.123456 UTC
constexpr std::int64_t Morning = 1'797'484'983'123'456;
constexpr std::int64_t Hour = 3600;

std::string Line(const RecordTimes& times, std::int64_t utcOffsetSeconds = 0) {
    std::string text(RecordTimes::MostCharacters, '\0');
    text.resize(static_cast<std::size_t>(times.Render(text.data(), utcOffsetSeconds)));
    return text;
}

TEST(RecordTimes, TheLineSaysWhenTheTimeSinceAndTheReplyTime) {
    const struct {
        RecordTimes times;
        std::int64_t offset;
        std::string line;
    } cases[] = {
        {{Morning, std::nullopt, std::nullopt, std::nullopt}, 0, "05:23:03.123456\r\n"},
        {{Morning, std::nullopt, std::nullopt, std::nullopt}, 2 * Hour, "07:23:03.123456\r\n"},
        // Local time wraps into the day before and after.
        {{Morning, std::nullopt, std::nullopt, std::nullopt}, -6 * Hour, "23:23:03.123456\r\n"},
        {{Morning + 19 * Hour * 1'000'000, std::nullopt, std::nullopt, std::nullopt}, 14 * Hour, "14:23:03.123456\r\n"},
        {{0, std::nullopt, std::nullopt, std::nullopt}, -1, "23:59:59.000000\r\n"},
        {{Morning, 3'210, std::nullopt, std::nullopt}, 0, "05:23:03.123456  +3.210 ms\r\n"},
        {{Morning, 0, std::nullopt, std::nullopt}, 0, "05:23:03.123456  +0.000 ms\r\n"},
        {{Morning, 999'999, std::nullopt, std::nullopt}, 0, "05:23:03.123456  +999.999 ms\r\n"},
        {{Morning, 1'000'000, std::nullopt, std::nullopt}, 0, "05:23:03.123456  +1.000000 s\r\n"},
        {{Morning, 3'723'000'001, std::nullopt, std::nullopt}, 0, "05:23:03.123456  +3723.000001 s\r\n"},
        // A clock set back shows as a negative time since.
        {{Morning, -1'500, std::nullopt, std::nullopt}, 0, "05:23:03.123456  -1.500 ms\r\n"},
        {{Morning, 3'210, 2'950, std::nullopt}, 0, "05:23:03.123456  +3.210 ms  reply after 2.950 ms\r\n"},
        {{Morning, std::nullopt, 10'000'000, std::nullopt}, 0, "05:23:03.123456  reply after 10000.000 ms\r\n"},
        {{Morning, 45, std::nullopt, 40}, 0, "05:23:03.123456  +0.045 ms  answered after 0.040 ms\r\n"},
        {{Morning, std::nullopt, std::nullopt, 1'200'000}, 0, "05:23:03.123456  answered after 1200.000 ms\r\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Line(c.times, c.offset), c.line);
    }
}

// Only a datagram sent to a group or the broadcast address says where it
// came in; one sent to us alone keeps its line as it was.
TEST(RecordTimes, AGroupsOrABroadcastsDatagramSaysWhereItCameIn) {
    const std::string longName(RecordTimes::LongestInterfaceName, 'n');
    const struct {
        Ipv4Address destination;
        std::string interface;
        std::string line;
    } cases[] = {
        {{239, 1, 2, 3}, "eth1", "05:23:03.123456  +3.210 ms  reply after 2.950 ms  to 239.1.2.3 on eth1\r\n"},
        {{224, 0, 0, 251}, "", "05:23:03.123456  +3.210 ms  reply after 2.950 ms  to 224.0.0.251\r\n"},
        {{255, 255, 255, 255},
         "wla",
         "05:23:03.123456  +3.210 ms  reply after 2.950 ms  to 255.255.255.255 on wla\r\n"},
        {{10, 0, 0, 5}, "eth0", "05:23:03.123456  +3.210 ms  reply after 2.950 ms\r\n"},
        {{0, 0, 0, 0}, "", "05:23:03.123456  +3.210 ms  reply after 2.950 ms\r\n"},
        // A name longer than the line takes is cut, never inside a character.
        {{239, 1, 2, 3},
         longName + "x",
         "05:23:03.123456  +3.210 ms  reply after 2.950 ms  to 239.1.2.3 on " + longName + "\r\n"},
        {{239, 1, 2, 3},
         std::string(RecordTimes::LongestInterfaceName - 1, 'n') + "\xC3\xA9",
         "05:23:03.123456  +3.210 ms  reply after 2.950 ms  to 239.1.2.3 on " +
             std::string(RecordTimes::LongestInterfaceName - 1, 'n') + "\r\n"},
    };
    for (const auto& c : cases) {
        RecordTimes times{Morning, 3'210, 2'950, std::nullopt};
        times.NoteArrival(c.destination, c.interface);
        EXPECT_EQ(Line(times), c.line);
        EXPECT_EQ(times.Size(), static_cast<std::int32_t>(c.line.size()));
    }

    // The history's timeline takes it from the record's stamp.
    RecordTimeline timeline;
    const std::uint8_t byte = 1;
    const PacketRecord received(std::span(&byte, 1), {{10, 0, 0, 7}, 5000}, 4000, Rx,
                                RecordStamp{Morning, {{239, 1, 2, 3}, 4000}, std::nullopt, "wlb"});
    EXPECT_EQ(Line(timeline.Add(received)), "05:23:03.123456  to 239.1.2.3 on wlb\r\n");
}

TEST(RecordTimes, TheLongestLineFitsItsRoom) {
    constexpr auto Low = std::numeric_limits<std::int64_t>::min();
    constexpr auto High = std::numeric_limits<std::int64_t>::max();
    RecordTimes farthest{Low, Low, Low, std::nullopt};
    farthest.NoteArrival(Ipv4Address::Broadcast(), std::string(RecordTimes::LongestInterfaceName + 10, 'n'));
    for (const auto& times :
         {RecordTimes{Low, Low, Low, std::nullopt}, RecordTimes{High, High, High, std::nullopt},
          RecordTimes{Low, High, Low, std::nullopt}, RecordTimes{Low, Low, std::nullopt, Low}, farthest}) {
        char text[RecordTimes::MostCharacters + 16];
        EXPECT_LE(times.Render(text, 0), RecordTimes::MostCharacters);
        EXPECT_LE(times.Render(text, 14 * Hour), RecordTimes::MostCharacters);
    }
    EXPECT_EQ(RecordTimes::ReplyAfterText(2'950), "reply after 2.950 ms");
    EXPECT_EQ(RecordTimes::MillisecondsText(12'345'678), "12345.678");
}

TEST(RecordTimeline, AReplyAnswersTheLatestSendToItsAddressAndPortWithinTenSeconds) {
    const Ipv4Endpoint device{Ipv4Address(10, 0, 0, 7), 5000};
    const Ipv4Endpoint otherPort{Ipv4Address(10, 0, 0, 7), 5001};
    const Ipv4Endpoint other{Ipv4Address(10, 0, 0, 8), 5000};
    const struct {
        Direction direction;
        Ipv4Endpoint peer;
        std::int64_t time;
        RecordTimes times;
    } steps[] = {
        // Nothing was sent yet: no reply.
        {Rx, device, 1'000, {1'000, std::nullopt, std::nullopt, std::nullopt}},
        {Tx, device, 2'000, {2'000, 1'000, std::nullopt, std::nullopt}},
        {Rx, device, 2'300, {2'300, 300, 300, std::nullopt}},
        // Every datagram from there within the window is a reply to it.
        {Rx, device, 3'000, {3'000, 700, 1'000, std::nullopt}},
        {Rx, otherPort, 3'100, {3'100, 100, std::nullopt, std::nullopt}},
        {Rx, other, 3'200, {3'200, 100, std::nullopt, std::nullopt}},
        // A send elsewhere leaves the device's replies its own.
        {Tx, other, 4'000, {4'000, 800, std::nullopt, std::nullopt}},
        {Rx, device, 4'100, {4'100, 100, 2'100, std::nullopt}},
        {Rx,
         other,
         4'000 + RecordTimeline::ReplyWindowMicroseconds,
         {4'000 + 10'000'000, 9'999'900, 10'000'000, std::nullopt}},
        {Rx,
         other,
         4'001 + RecordTimeline::ReplyWindowMicroseconds,
         {4'001 + 10'000'000, 1, std::nullopt, std::nullopt}},
        // A datagram stamped before the latest send there could answer only
        // the one before it, more than ten seconds earlier: none.
        {Tx, device, 20'000'000, {20'000'000, 9'995'999, std::nullopt, std::nullopt}},
        {Rx, device, 19'999'000, {19'999'000, -1'000, std::nullopt, std::nullopt}},
    };
    RecordTimeline timeline;
    for (const auto& step : steps) {
        EXPECT_EQ(timeline.Add(step.direction, step.peer, step.time), step.times) << "at " << step.time;
    }
    timeline.Reset();
    EXPECT_EQ(timeline.Add(Rx, device, 20'000'100),
              (RecordTimes{20'000'100, std::nullopt, std::nullopt, std::nullopt}));
}

// The event loop takes replies in after the sends that followed them (a
// burst sent faster than the screen's frame, a reply that waited in the
// ring): each still answers the send whose time precedes its own.
TEST(RecordTimeline, RepliesTakenInLateAnswerTheSendBeforeThemByTheirStamps) {
    const Ipv4Endpoint device{Ipv4Address(10, 0, 0, 7), 5000};
    const Ipv4Endpoint other{Ipv4Address(10, 0, 0, 8), 5000};
    RecordTimeline timeline;
    for (const std::int64_t sent : {10'000, 12'000, 14'000, 16'000}) {
        timeline.Add(Tx, device, sent);
        timeline.Add(Tx, other, sent + 500);
    }
    const struct {
        Ipv4Endpoint peer;
        std::int64_t time;
        std::optional<std::int64_t> replyAfter;
    } replies[] = {
        {device, 10'300, 300},
        {other, 10'900, 400},
        {device, 12'050, 50},
        // Two replies to one send both answer it.
        {device, 13'999, 1'999},
        // Stamped in the microsecond the send's time was read, before the
        // send left: it answers the one before.
        {device, 16'000, 2'000},
        {device, 9'999, std::nullopt},
    };
    for (const auto& reply : replies) {
        EXPECT_EQ(timeline.Add(Rx, reply.peer, reply.time).replyAfterMicroseconds, reply.replyAfter)
            << "at " << reply.time;
    }
}

// A rule's answer says how long after the request it went; it is no send of
// ours, so the peer's next datagram is no reply to it, while a send of ours
// before the request still has its replies.
TEST(RecordTimeline, ARulesAnswerSaysWhenAfterTheRequestAndOpensNoReplyWindow) {
    const Ipv4Endpoint peer{Ipv4Address(127, 0, 0, 1), 40000};
    RecordTimeline timeline;
    EXPECT_EQ(timeline.Add(Rx, peer, 1'000), (RecordTimes{1'000, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(timeline.Add(Tx, peer, 1'040, 1'000), (RecordTimes{1'040, 40, std::nullopt, 40}));
    EXPECT_EQ(timeline.Add(Rx, peer, 201'004), (RecordTimes{201'004, 199'964, std::nullopt, std::nullopt}));

    timeline.Add(Tx, peer, 300'000);
    timeline.Add(Rx, peer, 301'000);
    timeline.Add(Tx, peer, 301'050, 301'000);
    EXPECT_EQ(timeline.Add(Rx, peer, 302'000).replyAfterMicroseconds, 2'000);
}

// Memory stays bounded whatever is sent: the oldest sends to a destination,
// and the destination sent to longest ago, are forgotten first.
TEST(RecordTimeline, KeepsABoundedNumberOfSendsAndDestinations) {
    const Ipv4Endpoint device{Ipv4Address(10, 0, 0, 7), 5000};
    RecordTimeline timeline;
    const auto count = static_cast<std::int64_t>(RecordTimeline::MostSendsPerDestination);
    for (std::int64_t index = 0; index <= count; ++index) {
        timeline.Add(Tx, device, 1'000 + index);
    }
    EXPECT_EQ(timeline.Add(Rx, device, 1'001).replyAfterMicroseconds, std::nullopt);
    EXPECT_EQ(timeline.Add(Rx, device, 1'002).replyAfterMicroseconds, 1);

    const auto destinations = static_cast<std::uint16_t>(RecordTimeline::MostDestinations);
    for (std::uint16_t port = 1; port <= destinations; ++port) {
        timeline.Add(Tx, {Ipv4Address(10, 0, 0, 9), port}, 10'000 + port);
    }
    EXPECT_EQ(timeline.Add(Rx, device, 20'000).replyAfterMicroseconds, std::nullopt);
    EXPECT_EQ(timeline.Add(Rx, {Ipv4Address(10, 0, 0, 9), 1}, 20'000).replyAfterMicroseconds, 9'999);
}

}  // namespace
