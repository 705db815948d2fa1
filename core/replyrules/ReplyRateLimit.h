#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// How many replies one rule may send: at most MostPerSecond in any second,
// so that two responders that answer each other, or a flood of requests,
// cannot make a rule flood the network. A reply over the limit is held back,
// not delayed.
class ReplyRateLimit {
public:
    static constexpr std::size_t MostPerSecond = 1000;
    static constexpr std::int64_t MicrosecondsPerSecond = 1'000'000;

    // Whether a reply may go at now (microseconds of a clock that never
    // goes back); one that may is counted.
    bool Allow(std::int64_t nowMicroseconds);

private:
    // The times of the last MostPerSecond replies allowed, a ring whose
    // oldest entry is at next_ once it is full.
    std::vector<std::int64_t> times_;
    std::size_t next_ = 0;
};
