#include "ui/repeat/RepeatSchedule.h"

#include "WaitFor.h"

#include <gtest/gtest.h>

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

}  // namespace
