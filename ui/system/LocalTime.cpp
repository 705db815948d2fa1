/*
 * Answers from Qt's time zone data and the system clock, keeping no state.
 */
#include "ui/system/LocalTime.h"

#include <QDateTime>

#include <chrono>

std::int64_t UtcOffsetSeconds(std::int64_t microsecondsSinceEpoch) {
    constexpr std::int64_t MicrosecondsPerMillisecond = 1000;
    // Division drops the part below a millisecond: 1999 microseconds become 1.
    return QDateTime::fromMSecsSinceEpoch(microsecondsSinceEpoch / MicrosecondsPerMillisecond).offsetFromUtc();
}

std::int64_t CurrentTimeMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}
