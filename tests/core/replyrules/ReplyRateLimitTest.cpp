#include "core/replyrules/ReplyRateLimit.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr std::int64_t Second = ReplyRateLimit::MicrosecondsPerSecond;
constexpr auto Most = static_cast<std::int64_t>(ReplyRateLimit::MostPerSecond);

// How many of count replies, asked for from start on every step
// microseconds, the limit lets go.
int Allowed(ReplyRateLimit& limit, std::int64_t start, std::int64_t step, int count) {
    int allowed = 0;
    for (int index = 0; index < count; ++index) {
        allowed += limit.Allow(start + index * step) ? 1 : 0;
    }
    return allowed;
}

TEST(ReplyRateLimit, NoSecondHoldsMoreThanTheMost) {
    ReplyRateLimit limit;
    // A burst takes the whole second's allowance at once.
    EXPECT_EQ(Allowed(limit, 0, 0, 1500), Most);
    EXPECT_FALSE(limit.Allow(Second - 1));
    // A second after the burst, the allowance is back, all of it.
    EXPECT_EQ(Allowed(limit, Second, 0, 1500), Most);
}

TEST(ReplyRateLimit, ASteadyRateAtTheMostIsNeverHeldBack) {
    ReplyRateLimit limit;
    constexpr std::int64_t Interval = Second / Most;
    EXPECT_EQ(Allowed(limit, 0, Interval, 5000), 5000);
    // Twice the rate: half of it goes, over several seconds.
    ReplyRateLimit twice;
    EXPECT_EQ(Allowed(twice, 0, Interval / 2, 8000), 4000);
}

}  // namespace
