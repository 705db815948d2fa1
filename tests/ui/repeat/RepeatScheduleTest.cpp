#include "ui/repeat/RepeatSchedule.h"

#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <vector>

namespace {

TEST(RepeatSchedule, CallsEachSendInTurnAndEndsAfterTheCount) {
    for (const std::int64_t interval : {0, 1, 5}) {
        RepeatSchedule schedule;
        std::vector<std::uint64_t> due;
        int finished = 0;
        QObject::connect(&schedule, &RepeatSchedule::due, [&](std::uint64_t number) { due.push_back(number); });
        QObject::connect(&schedule, &RepeatSchedule::finished, [&] { ++finished; });
        schedule.Start(interval, 20);
        EXPECT_TRUE(schedule.isActive());
        ASSERT_TRUE(WaitFor([&] { return finished > 0; })) << interval;
        std::vector<std::uint64_t> expected(20);
        for (std::size_t index = 0; index < expected.size(); ++index) {
            expected[index] = index + 1;
        }
        EXPECT_EQ(due, expected) << interval;
        EXPECT_FALSE(schedule.isActive());
        EXPECT_EQ(schedule.dueSoFar(), 20u);
        // Nothing more comes.
        EXPECT_FALSE(WaitFor([&] { return due.size() > 20 || finished > 1; }, 50));
    }
}

TEST(RepeatSchedule, UntilStoppedRunsOnAndAStopInAHandlerEndsItThere) {
    RepeatSchedule schedule;
    std::uint64_t last = 0;
    int finished = 0;
    QObject::connect(&schedule, &RepeatSchedule::due, [&](std::uint64_t number) {
        last = number;
        if (number == 37) {
            schedule.Stop();
        }
    });
    QObject::connect(&schedule, &RepeatSchedule::finished, [&] { ++finished; });
    schedule.Start(0, 0);
    ASSERT_TRUE(WaitFor([&] { return !schedule.isActive(); }));
    EXPECT_FALSE(WaitFor([&] { return last != 37; }, 50));
    EXPECT_EQ(last, 37u);
    EXPECT_EQ(finished, 0);

    // Started again, it counts from 1.
    schedule.Start(1, 2);
    ASSERT_TRUE(WaitFor([&] { return finished == 1; }));
    EXPECT_EQ(last, 2u);
}

// The event loop held for 300 ms, as a busy machine or a stopped process
// holds it: the slots that went by are skipped, not sent in a burst, and the
// sends after it keep to the beat of the start.
TEST(RepeatSchedule, ARepeatThatFellBehindSkipsTheSlotsItMissedAndKeepsTheBeat) {
    constexpr std::int64_t interval = 20;
    constexpr std::uint64_t count = 8;
    RepeatSchedule schedule;
    QElapsedTimer clock;
    std::vector<qint64> sentAt;
    QObject::connect(&schedule, &RepeatSchedule::due, [&](std::uint64_t number) {
        sentAt.push_back(clock.nsecsElapsed());
        EXPECT_EQ(number, sentAt.size());
        if (number == 3) {
            QThread::msleep(300);
        }
    });
    clock.start();
    schedule.Start(interval, count);
    ASSERT_TRUE(WaitFor([&] { return !schedule.isActive(); }, 10'000));
    ASSERT_EQ(sentAt.size(), count);

    constexpr qint64 intervalNs = interval * 1'000'000;
    std::uint64_t gaps = 0;
    for (std::size_t index = 1; index < sentAt.size(); ++index) {
        EXPECT_GE(sentAt[index] - sentAt[index - 1], intervalNs / 2) << "send " << index + 1 << " came in a burst";
        // Each send in a slot of its own, never before the slot's time.
        const qint64 slot = sentAt[index] / intervalNs;
        const qint64 previousSlot = sentAt[index - 1] / intervalNs;
        EXPECT_GT(slot, previousSlot);
        gaps += static_cast<std::uint64_t>(slot - previousSlot - 1);
    }
    // 300 ms holds 15 slots; the one in which the hold ended may go too.
    EXPECT_GE(schedule.skipped(), 14u);
    EXPECT_EQ(schedule.skipped(), gaps);
}

}  // namespace
