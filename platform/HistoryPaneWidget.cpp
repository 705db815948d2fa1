#include "platform/HistoryPaneWidget.h"

#include <algorithm>

#include <QElapsedTimer>
#include <QFontDatabase>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Updates are applied at most once a frame.
constexpr int FrameIntervalMs = 16;
// Under a flood an update of the document can take longer than a frame; the
// next one then waits this many times as long, so the pane never takes more
// than a share of the time that timers, input and the socket need.
constexpr int SlowUpdateSpacing = 4;
// ...but the pane is never left behind for longer than this.
constexpr int LongestIntervalMs = 250;

// The history text holds at most 200000 characters, so a document of more
// blocks than that plus one can only come from a misuse; the cap keeps the
// memory bounded even then.
constexpr int MaximumBlocks = 200000 + 1;

// The longest UTF-8 sequence.
constexpr qsizetype MaximumSequence = 4;

bool IsContinuationByte(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0u) == 0x80u;
}

// The end of a text whose rendering the bytes that follow may still change:
// a CR at the end (a LF after it makes one line break with it) or a UTF-8
// sequence that may be unfinished. The decoder starts afresh at every byte
// that is no continuation byte, so re-decoding from there with the new bytes
// gives what decoding the whole text gives.
QByteArray CarryOf(const QByteArray& bytes) {
    qsizetype start = bytes.size() - 1;
    while (start >= 0 && bytes.size() - start <= MaximumSequence && IsContinuationByte(bytes[start])) {
        --start;
    }
    if (start < 0 || bytes.size() - start > MaximumSequence) {
        // Continuation bytes too many to belong to any sequence: each is a
        // replacement character whatever follows.
        return {};
    }
    const auto lead = static_cast<unsigned char>(bytes[start]);
    if (lead == '\r' || lead >= 0xC0u) {
        return bytes.mid(start);
    }
    return {};
}

}  // namespace

HistoryPaneWidget::HistoryPaneWidget(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setTabChangesFocus(true);
    setUndoRedoEnabled(false);
    document()->setMaximumBlockCount(MaximumBlocks);

    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(FrameIntervalMs);
    connect(&flushTimer_, &QTimer::timeout, this, &HistoryPaneWidget::Flush);
}

void HistoryPaneWidget::SetText(std::string_view text, Change change) {
    const auto length = static_cast<qsizetype>(text.size());
    if (change == Change::Appended && !pendingReplace_ && length >= lastLength_) {
        pendingTail_.append(text.data() + lastLength_, length - lastLength_);
    } else if (change == Change::Appended && pendingReplace_ && length >= lastLength_) {
        pendingWhole_.append(text.data() + lastLength_, length - lastLength_);
    } else {
        // The view is only copied here: the text lives no longer than this call.
        pendingWhole_ = QByteArray(text.data(), length);
        pendingTail_.clear();
        pendingReplace_ = true;
        // A replaced text shows from its top unless a scroll follows.
        pendingScroll_ = false;
    }
    lastLength_ = length;
    pending_ = true;
    if (!flushTimer_.isActive()) {
        flushTimer_.start();
    }
}

void HistoryPaneWidget::ScrollToEnd() {
    pendingScroll_ = true;
    pending_ = true;
    if (!flushTimer_.isActive()) {
        flushTimer_.start();
    }
}

void HistoryPaneWidget::Flush() {
    flushTimer_.stop();
    if (!pending_) {
        return;
    }
    QElapsedTimer updateTime;
    updateTime.start();
    pending_ = false;
    if (pendingReplace_) {
        ShowWhole(pendingWhole_);
        pendingWhole_.clear();
        pendingReplace_ = false;
    } else if (!pendingTail_.isEmpty()) {
        AppendTail(pendingTail_);
        pendingTail_.clear();
    }
    if (pendingScroll_) {
        ScrollViewToEnd();
        pendingScroll_ = false;
    }
    ++appliedUpdates_;
    const auto spent = static_cast<int>(updateTime.elapsed());
    longestUpdateMs_ = std::max<qint64>(longestUpdateMs_, spent);
    flushTimer_.setInterval(std::clamp(SlowUpdateSpacing * spent, FrameIntervalMs, LongestIntervalMs));
}

void HistoryPaneWidget::ShowWhole(const QByteArray& bytes) {
    setPlainText(QString::fromLocal8Bit(bytes));
    carry_ = CarryOf(bytes);
    carryCharacters_ = static_cast<int>(QString::fromLocal8Bit(carry_).size());
}

void HistoryPaneWidget::AppendTail(const QByteArray& tail) {
    const QByteArray bytes = carry_ + tail;
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    const int end = cursor.position();
    cursor.setPosition(end - carryCharacters_);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    cursor.insertText(QString::fromLocal8Bit(bytes));
    carry_ = CarryOf(bytes);
    carryCharacters_ = static_cast<int>(QString::fromLocal8Bit(carry_).size());
}

void HistoryPaneWidget::ScrollViewToEnd() {
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
}

void HistoryPaneWidget::resizeEvent(QResizeEvent* event) {
    // A pane at its end stays there when its size changes, for instance when
    // it is first shown after text arrived.
    const QScrollBar* bar = verticalScrollBar();
    const bool atEnd = bar->value() == bar->maximum();
    QPlainTextEdit::resizeEvent(event);
    if (atEnd) {
        ScrollViewToEnd();
    }
}
