#include "core/replyrules/ReplyRateLimit.h"

bool ReplyRateLimit::Allow(std::int64_t nowMicroseconds) {
    if (times_.size() < MostPerSecond) {
        times_.push_back(nowMicroseconds);
        return true;
    }
    // The oldest of the last MostPerSecond replies must lie a whole second
    // back: then no second holds more than MostPerSecond.
    if (nowMicroseconds - times_[next_] < MicrosecondsPerSecond) {
        return false;
    }
    times_[next_] = nowMicroseconds;
    next_ = (next_ + 1) % MostPerSecond;
    return true;
}
