#pragma once

#include "ui/repeat/RepeatSchedule.h"

#include <QDialog>

#include <cstdint>
#include <optional>

class QSpinBox;

// Asks how often and how many times to repeat the send buffer or a saved
// datagram, or how many times to run a sequence (no interval: a pass
// follows the one before). It is opened without blocking, over the window
// that asks, and says its answer through accepted().
class RepeatDialog : public QDialog {
    Q_OBJECT
public:
    // What the window's repeat offers: every millisecond to every hour.
    static constexpr std::int64_t ShortestIntervalMs = 1;
    static constexpr std::int64_t LongestIntervalMs = RepeatSchedule::LongestIntervalMs;

    // Without an interval it asks for the count alone.
    RepeatDialog(QWidget* parent, std::optional<std::int64_t> intervalMs, std::uint64_t count);

    std::int64_t intervalMs() const;
    // 0: until stopped.
    std::uint64_t count() const;

    QSpinBox* intervalBox() const { return interval_; }
    QSpinBox* countBox() const { return count_; }

private:
    QSpinBox* interval_;
    QSpinBox* count_;
};
