#include "ui/system/LocalTime.h"

#include <QDateTime>

std::int64_t UtcOffsetSeconds(std::int64_t microsecondsSinceEpoch) {
    constexpr std::int64_t MicrosecondsPerMillisecond = 1000;
    return QDateTime::fromMSecsSinceEpoch(microsecondsSinceEpoch / MicrosecondsPerMillisecond).offsetFromUtc();
}
