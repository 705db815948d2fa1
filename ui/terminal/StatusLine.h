#pragma once

#include "core/base/TrafficCounters.h"

#include <QString>

#include <optional>

class QLabel;

// The terminal window's status line: whether the view follows, where the
// terminal listens (or why not, or why a send failed), what its socket has
// counted, and what is being recorded. Its tooltip holds the whole text and
// the byte totals.
class StatusLine {
public:
    static constexpr const char* HeldNotice = "View held: Ctrl+End follows";

    explicit StatusLine(QLabel* label);

    void SetMessage(const QString& message);
    // Nothing while there is no socket.
    void SetCounters(const std::optional<TrafficCounters>& counters);
    void SetHeld(bool held);
    // Empty when nothing is being recorded.
    void SetRecording(const QString& recording);

    QString text() const;

private:
    void Show();

    QLabel* label_;
    QString message_;
    std::optional<TrafficCounters> counters_;
    bool held_ = false;
    QString recording_;
};
