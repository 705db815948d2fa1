#pragma once

#include "packetlog/HistoryPane.h"

#include <QByteArray>
#include <QPlainTextEdit>
#include <QTimer>

// The history pane: read-only, no word wrap, both scroll bars, fixed-pitch
// font. Tab moves the focus on. CR LF shows as one line break. Updates are
// applied at most once a frame; once the event loop has run, the pane shows
// exactly the text set last, scrolled to its end when asked.
class HistoryPaneWidget : public QPlainTextEdit, public HistoryPane {
    Q_OBJECT
public:
    explicit HistoryPaneWidget(QWidget* parent = nullptr);

    void SetText(std::string_view text, Change change) override;
    void ScrollToEnd() override;

    // Applies what is pending at once (tests and benchmarks).
    void Flush();
    // Counts of updates applied to the document (benchmarks).
    int appliedUpdates() const { return appliedUpdates_; }
    // The longest time one update of the document took, in milliseconds.
    qint64 longestUpdateMs() const { return longestUpdateMs_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowWhole(const QByteArray& bytes);
    void AppendTail(const QByteArray& tail);
    void ScrollViewToEnd();

    qsizetype lastLength_ = 0;    // bytes in the text set last
    // The end of the shown text that the next tail may still change (a CR
    // that a LF joins, an unfinished UTF-8 sequence), and the characters it
    // shows as now.
    QByteArray carry_;
    int carryCharacters_ = 0;
    QByteArray pendingTail_;      // text appended since the last flush
    QByteArray pendingWhole_;     // the whole text, after a replace
    bool pendingReplace_ = false;
    bool pendingScroll_ = false;
    bool pending_ = false;
    int appliedUpdates_ = 0;
    qint64 longestUpdateMs_ = 0;
    QTimer flushTimer_;
};
