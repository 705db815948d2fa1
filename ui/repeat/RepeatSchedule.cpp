#include "ui/repeat/RepeatSchedule.h"

#include <algorithm>
#include <chrono>

RepeatSchedule::RepeatSchedule(QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    // A coarse timer may fire 5 % late, which at 1 ms is most of a period.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &RepeatSchedule::OnTimer);
}

void RepeatSchedule::Start(std::int64_t intervalMs, std::uint64_t count) {
    intervalMs_ = std::clamp<std::int64_t>(intervalMs, 0, LongestIntervalMs);
    count_ = count;
    due_ = 0;
    active_ = true;
    clock_.start();
    timer_.start(0);
}

void RepeatSchedule::Stop() {
    active_ = false;
    timer_.stop();
}

void RepeatSchedule::OnTimer() {
    if (!active_) {
        return;
    }
    const std::uint64_t number = ++due_;
    emit due(number);
    if (!active_) {
        return;
    }
    if (count_ != 0 && number >= count_) {
        active_ = false;
        emit finished();
        return;
    }
    ScheduleNext();
}

void RepeatSchedule::ScheduleNext() {
    using namespace std::chrono;
    const nanoseconds next = milliseconds(intervalMs_) * static_cast<std::int64_t>(due_);
    const nanoseconds now(clock_.nsecsElapsed());
    // Whole milliseconds, rounded up, so that no send goes out early.
    const auto wait = next > now ? ceil<milliseconds>(next - now) : milliseconds(0);
    timer_.start(wait);
}
