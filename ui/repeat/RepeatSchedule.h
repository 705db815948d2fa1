#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>

// Says when each send of a repeat is due: the first at once, the n-th
// (n - 1) intervals after the start, count times or until stopped. Each is
// timed from the start, not from the one before it, so that the time a send
// takes does not add up; a send that is late makes the next one no later.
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
    bool active_ = false;
};
