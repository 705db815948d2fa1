#pragma once

#include "core/packetlog/HistoryPane.h"
#include "ui/dialogkit/ContextMenu.h"
#include "ui/historyview/HistoryViewModel.h"

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QRawFont>
#include <QTimer>

#include <array>
#include <string>
#include <utility>
#include <vector>

class QAction;
class QMenu;

// The history pane: a read-only view of the history text that paints only
// the lines in sight, straight from its model. Fixed-pitch font, no wrapping,
// scroll bars as needed; Tab moves the focus on. It shows the text of a
// history (TextChanged: the text is taken from the history's source when it
// is shown) or text set by SetText, at most once a frame; once the event
// loop has run, the view shows exactly the history's text or the text set
// last.
//
// While the view is at the end of the text it follows the end as text comes.
// Once the user scrolls it away from the end it is held: additions leave it
// where it is, a rebuild keeps its first line, until the user brings it back
// to the end (scrolling there, Ctrl+End, End on the last line). A drag that
// selects keeps it in place too while the button is down.
//
// A tab advances to the next stop of HistoryViewModel::TabCells cells; other
// control characters take one blank cell each.
class HistoryView : public QAbstractScrollArea, public HistoryPane {
    Q_OBJECT
public:
    using Position = HistoryViewModel::Position;

    explicit HistoryView(QWidget* parent = nullptr);

    void SetTextSource(TextSource source) override;
    void TextChanged(Change change) override;
    void ScrollToEnd() override;
    // Shows text that no history gives (tests and benchmarks); the view is
    // copied before the call returns.
    void SetText(std::string_view text, Change change);

    // Applies what is pending at once (tests and benchmarks).
    void Flush();
    // Whether text set or a scroll asked for waits to be applied.
    bool isUpdatePending() const { return pending_; }
    // Counts of updates applied (benchmarks).
    int appliedUpdates() const { return appliedUpdates_; }
    // The longest time one update took, in milliseconds.
    qint64 longestUpdateMs() const { return longestUpdateMs_; }

    bool isHeld() const { return held_; }
    const HistoryViewModel& model() const { return model_; }

    // Puts the selected text on the clipboard, lines ended the desktop's way.
    void Copy();
    void SelectAll();
    // Selects between two character offsets of the whole text (each line
    // break one character) and shows the caret's end.
    void SelectOffsets(int anchor, int caret);

    // Where a character sits, in viewport coordinates.
    QRect CharacterRect(Position position) const;
    // The place between characters nearest to a point of the viewport.
    Position PositionAt(QPointF point) const;
    // Scrolls as little as needed to show a place.
    void EnsureVisible(Position position);

signals:
    void holdChanged(bool held);
    // The context menu is about to show, with "Copy" and "Select All"; its
    // owner adds what it offers besides.
    void contextMenuAboutToShow(QMenu* menu);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // The view as an update found it.
    struct UpdateStart {
        Position anchor;
        Position caret;
        int firstLine;
        int lastLine;
        // Held or dragged: a replaced text shows from the same line.
        bool keepPlace;
        bool replaced;
    };

    void ScheduleFlush();
    // Brings what the source's text gained, or all of it after a replace,
    // to the pending text.
    void TakeSourceText();
    // The steps of an update, in order: the model takes the pending text,
    // the hold and the drag end if their text went, the view scrolls as it
    // follows or holds, and what changed is painted.
    void ApplyPendingText();
    void LetGoOfWhatIsGone(const UpdateStart& before);
    void PlaceViewAfterUpdate(const UpdateStart& before);
    void RepaintAfterUpdate(const UpdateStart& before);
    void UpdateMetrics();
    void UpdateScrollRanges();
    // The same, and a view at its end stays at its end.
    void RefitScrollRanges();
    int FullRows() const;
    // Sets a scroll value as the program, not the user, moves the view.
    void SetFirstLine(int line);
    void SetHeld(bool held);
    // After the caret or the selection changed: repaint and tell assistive
    // technology.
    void SelectionChanged(Position oldAnchor, Position oldCaret);
    void PublishSelection();
    void MoveCaret(HistoryViewModel::Move move, int count, bool keepAnchor, bool page);
    // The line under a point of the viewport and the cell along it.
    std::pair<int, double> LineAndCellAt(QPointF point) const;
    void OpenContextMenu(QPoint globalPosition);
    QPoint KeyboardMenuPosition() const;
    void DrawLine(QPainter& painter, int line, double left, double baseline, int firstCell, int lastCell) const;
    // Draws printable ASCII one cell a character from origin.
    void DrawAscii(QPainter& painter, QPointF origin, std::string_view text) const;
    void NotifyTextChange(int offset, const QString& removed, const QString& inserted);

    HistoryViewModel model_;

    // What SetText brought since the last update: the whole text after a
    // replace, else what was appended.
    std::string pendingText_;
    // The history's text changed since it was last taken.
    TextSource source_;
    bool sourceChanged_ = false;
    bool pendingReplace_ = false;
    bool pendingScroll_ = false;
    bool pending_ = false;
    std::size_t lastLength_ = 0;  // bytes in the text set last
    QTimer flushTimer_;
    QElapsedTimer sinceFlush_;
    int appliedUpdates_ = 0;
    qint64 longestUpdateMs_ = 0;

    bool held_ = false;
    bool dragging_ = false;
    // A drag kept the view from following the end.
    bool followMissed_ = false;
    bool adjustingScroll_ = false;

    double cellWidth_ = 1;
    int lineHeight_ = 1;
    int ascent_ = 0;
    int caretWidth_ = 1;

    // Printable ASCII is drawn as glyphs looked up once, with no text layout
    // on the way: most of a paint's time otherwise.
    static constexpr int AsciiGlyphCount = 0x7F - 0x20;
    QRawFont rawFont_;
    std::array<quint32, AsciiGlyphCount> asciiGlyphs_{};
    bool asciiAsGlyphs_ = false;
    mutable std::vector<quint32> glyphs_;
    mutable std::vector<QPointF> glyphPositions_;

    // The double click a third click may complete to a triple click.
    quint64 doubleClickTime_ = 0;
    QPointF doubleClickPoint_;
    bool tripleClickArmed_ = false;

    ContextMenu contextMenu_;
};
