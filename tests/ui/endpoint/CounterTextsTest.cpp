/*
 * Checks the wording of the traffic counters in their four forms, first with the system's lost
 * count available and then without it. One counters object serves both halves, so fields not set
 * again keep their first values.
 */
#include "ui/endpoint/CounterTexts.h"

#include <gtest/gtest.h>

namespace {

TEST(CounterTexts, TheLostCountShowsOnlyWhereTheSystemKeepsOne) {
    TrafficCounters counters;
    counters.received = 12;
    counters.sent = 3;
    counters.notShown = 1;
    // The total is the sum of its two parts, 5 and 2.
    counters.lost = 7;
    counters.lostInQueue = 5;
    counters.lostInRing = 2;
    EXPECT_EQ(CounterTexts::Terminal(counters), QStringLiteral("12 received, 3 sent, 1 not shown, 7 lost"));
    EXPECT_EQ(CounterTexts::TerminalBrief(counters), QStringLiteral("12 Rx, 3 Tx, 1 not shown, 7 lost"));
    EXPECT_EQ(CounterTexts::Listener(counters), QStringLiteral("12 received, 1 not shown, 7 lost"));
    EXPECT_EQ(CounterTexts::LostWhere(counters), QStringLiteral("7 lost: 5 in the system's queue, 2 in Wirelark"));

    // The ring's 2 stays from above and is now the whole total. The three summaries then give no
    // number at all, while LostWhere still reports those 2.
    counters.lostCounted = false;
    counters.lost = 2;
    counters.lostInQueue = 0;
    EXPECT_EQ(CounterTexts::Terminal(counters),
              QStringLiteral("12 received, 3 sent, 1 not shown, lost: not counted on this system"));
    EXPECT_EQ(CounterTexts::TerminalBrief(counters),
              QStringLiteral("12 Rx, 3 Tx, 1 not shown, lost: not counted on this system"));
    EXPECT_EQ(CounterTexts::Listener(counters),
              QStringLiteral("12 received, 1 not shown, lost: not counted on this system"));
    EXPECT_EQ(CounterTexts::LostWhere(counters),
              QStringLiteral("lost in the system's queue: not counted on this system; 2 lost in Wirelark"));
}

}  // namespace
