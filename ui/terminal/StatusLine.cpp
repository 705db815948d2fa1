#include "ui/terminal/StatusLine.h"

#include <QLabel>
#include <QStringList>

namespace {

const QString Separator = QStringLiteral(" \u2014 ");

}  // namespace

StatusLine::StatusLine(QLabel* label) : label_(label) {}

void StatusLine::SetMessage(const QString& message) {
    message_ = message;
    Show();
}

void StatusLine::SetCounters(const std::optional<TrafficCounters>& counters) {
    if (counters != counters_) {
        counters_ = counters;
        Show();
    }
}

void StatusLine::SetHeld(bool held) {
    if (held != held_) {
        held_ = held;
        Show();
    }
}

void StatusLine::SetRecording(const QString& recording) {
    if (recording != recording_) {
        recording_ = recording;
        Show();
    }
}

QString StatusLine::text() const {
    return label_->text();
}

void StatusLine::Show() {
    QStringList parts;
    // A view that does not follow new datagrams says so first, and how to
    // make it follow again.
    if (held_) {
        parts << QString::fromLatin1(HeldNotice);
    }
    parts << message_;
    if (counters_) {
        parts << QString::fromStdString(CountersText(*counters_));
    }
    if (!recording_.isEmpty()) {
        parts << recording_;
    }
    const QString text = parts.join(Separator);
    label_->setText(text);
    // The line may be wider than its place; the tooltip has all of it.
    QString tip = text;
    if (counters_) {
        tip += QStringLiteral("\n%1 bytes received, %2 bytes sent")
                   .arg(counters_->receivedBytes)
                   .arg(counters_->sentBytes);
    }
    label_->setToolTip(tip);
}
