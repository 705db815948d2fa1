#pragma once

#include "ui/repeat/RepeatSchedule.h"

#include <QDialog>

#include <cstdint>

class QSpinBox;

// Asks how often and how many times to repeat the send buffer. It is opened
// without blocking, over the terminal window, and says its answer through
// accepted().
class RepeatDialog : public QDialog {
    Q_OBJECT
public:
    // What the window's repeat offers: every millisecond to every hour.
    static constexpr std::int64_t ShortestIntervalMs = 1;
    static constexpr std::int64_t LongestIntervalMs = RepeatSchedule::LongestIntervalMs;

    RepeatDialog(QWidget* parent, std::int64_t intervalMs, std::uint64_t count);

    std::int64_t intervalMs() const;
    // 0: until stopped.
    std::uint64_t count() const;

    QSpinBox* intervalBox() const { return interval_; }
    QSpinBox* countBox() const { return count_; }

private:
    QSpinBox* interval_;
    QSpinBox* count_;
};
