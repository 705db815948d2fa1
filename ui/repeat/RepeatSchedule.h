#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>

// Says when each send of a repeat is due: the first at once, then one in
// each slot of the beat, a slot every interval from the start, count times
// or until stopped. Each slot is timed from the start, not from the send
// before it, so that the time a send takes does not add up. A repeat that
// falls behind (the process was held, the event loop busy) never sends a
// burst to catch up: a slot whose send cannot go out within half an interval
// of its time (2 ms at intervals below 4 ms: a timer is armed in whole
// milliseconds) is skipped and counted, and the beat goes on from the next
// slot. So the n-th send goes out n - 1 + skipped intervals after the start,
// and from 4 ms on no two sends come closer than half an interval.
class RepeatSchedule : public QObject {
    Q_OBJECT
public:
    // An hour between two sends, in the window or on the command line:
    // longer than any repeat a person or a script waits for.
    static constexpr std::int64_t LongestIntervalMs = 3'600'000;
    // The most sends a repeat is asked for, in the window or on the command
    // line: more than anyone waits for, and within a spin box's range.
    static constexpr int MostRepeats = 1'000'000'000;

    explicit RepeatSchedule(QObject* parent = nullptr);

    // count 0: until stopped. An interval outside 0 to LongestIntervalMs is
    // taken as the nearest within; 0 sends as fast as the event loop turns.
    void Start(std::int64_t intervalMs, std::uint64_t count);
    // No send is due after this; finished is not emitted.
    void Stop();

    bool isActive() const { return active_; }
    std::int64_t intervalMs() const { return intervalMs_; }
    // 0 for until stopped.
    std::uint64_t count() const { return count_; }
    // How many were due so far.
    std::uint64_t dueSoFar() const { return due_; }
    // How many slots were skipped so far because the repeat was behind.
    std::uint64_t skipped() const { return skipped_; }

signals:
    // The number-th send is due, from 1. A handler may Stop the schedule.
    void due(std::uint64_t number);
    // After the last of count sends.
    void finished();

private:
    void OnTimer();
    void ScheduleNext();

    QTimer timer_;
    QElapsedTimer clock_;
    std::int64_t intervalMs_ = 0;
    std::uint64_t count_ = 0;
    std::uint64_t due_ = 0;
    // The slot the next send goes out in, from 0 at the start.
    std::uint64_t nextSlot_ = 0;
    std::uint64_t skipped_ = 0;
    bool active_ = false;
};
