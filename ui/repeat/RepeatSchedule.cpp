#include "ui/repeat/RepeatSchedule.h"

#include <algorithm>
#include <chrono>

namespace {

// A timer is armed in whole milliseconds, rounded up, and wakes a little
// after that: a send may be this late on a quiet machine without having
// fallen behind.
constexpr std::chrono::nanoseconds TimerSlack = std::chrono::milliseconds(2);

// How late a slot's send may go out: half an interval, but never less than
// the timer may be late by itself. Below 4 ms a send late by the slack may
// then go out close to the next one; two such sends are no burst.
std::chrono::nanoseconds LatenessAllowed(std::chrono::nanoseconds interval) {
    return std::max(TimerSlack, interval / 2);
}

}  // namespace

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
    nextSlot_ = 0;
    skipped_ = 0;
    active_ = true;
    clock_.start();
    timer_.start(0);
}

void RepeatSchedule::Stop() {
    active_ = false;
    timer_.stop();
}

void RepeatSchedule::OnTimer() {
    using namespace std::chrono;
    if (!active_) {
        return;
    }
    if (intervalMs_ > 0) {
        const nanoseconds interval = milliseconds(intervalMs_);
        const nanoseconds now(clock_.nsecsElapsed());
        const nanoseconds allowed = LatenessAllowed(interval);
        const auto slotTime = [&](std::uint64_t slot) { return interval * static_cast<std::int64_t>(slot); };
        if (now < slotTime(nextSlot_)) {
            ScheduleNext();
            return;
        }
        if (now - slotTime(nextSlot_) >= allowed) {
            // Behind: the latest slot whose time has come, if its send can
            // still go out in time, else the one after it.
            std::uint64_t slot = static_cast<std::uint64_t>(now / interval);
            if (now - slotTime(slot) >= allowed) {
                ++slot;
            }
            skipped_ += slot - nextSlot_;
            nextSlot_ = slot;
            if (now < slotTime(slot)) {
                ScheduleNext();
                return;
            }
        }
        ++nextSlot_;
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
    const nanoseconds next = milliseconds(intervalMs_) * static_cast<std::int64_t>(nextSlot_);
    const nanoseconds now(clock_.nsecsElapsed());
    // Whole milliseconds, rounded up, so that no send goes out early.
    const auto wait = next > now ? ceil<milliseconds>(next - now) : milliseconds(0);
    timer_.start(wait);
}
