#include "ui/historyview/HistoryView.h"

#include "ui/historyview/HistoryScrollBar.h"
#include "ui/historyview/HistoryViewAccessible.h"

#include <QAccessible>
#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QStyle>
#include <QStyleHints>
#include <QWheelEvent>
#include <QtMath>

#include <algorithm>
#include <cstdlib>

namespace {

using Move = HistoryViewModel::Move;

// Updates are applied at most once a frame.
constexpr int FrameIntervalMs = 16;
// While text keeps coming (the last update was this recent), the view shows
// it at most this often, ten times a second: faster than anyone reads a
// scrolling dump, and the time saved goes to the socket.
constexpr qint64 BusyWithinMs = 100;
constexpr int BusyIntervalMs = 100;
// Space around the text, as a text edit's document keeps.
constexpr int Margin = 4;
// The background is filled in bands no taller than this: the raster engine
// hands a taller fill to other threads, and waking them costs a pane of text
// far more than the fill itself.
constexpr int FillBand = 48;

// The keys that move the caret, by their meaning on this desktop.
struct KeyMove {
    QKeySequence::StandardKey key;
    Move move;
    bool extend;
    bool page;
};

constexpr KeyMove KeyMoves[] = {
    {QKeySequence::MoveToPreviousChar, Move::Left, false, false},
    {QKeySequence::MoveToNextChar, Move::Right, false, false},
    {QKeySequence::MoveToPreviousLine, Move::Up, false, false},
    {QKeySequence::MoveToNextLine, Move::Down, false, false},
    {QKeySequence::MoveToPreviousPage, Move::Up, false, true},
    {QKeySequence::MoveToNextPage, Move::Down, false, true},
    {QKeySequence::MoveToStartOfLine, Move::LineStart, false, false},
    {QKeySequence::MoveToEndOfLine, Move::LineEnd, false, false},
    {QKeySequence::MoveToStartOfBlock, Move::LineStart, false, false},
    {QKeySequence::MoveToEndOfBlock, Move::LineEnd, false, false},
    {QKeySequence::MoveToStartOfDocument, Move::TextStart, false, false},
    {QKeySequence::MoveToEndOfDocument, Move::TextEnd, false, false},
    {QKeySequence::SelectPreviousChar, Move::Left, true, false},
    {QKeySequence::SelectNextChar, Move::Right, true, false},
    {QKeySequence::SelectPreviousLine, Move::Up, true, false},
    {QKeySequence::SelectNextLine, Move::Down, true, false},
    {QKeySequence::SelectPreviousPage, Move::Up, true, true},
    {QKeySequence::SelectNextPage, Move::Down, true, true},
    {QKeySequence::SelectStartOfLine, Move::LineStart, true, false},
    {QKeySequence::SelectEndOfLine, Move::LineEnd, true, false},
    {QKeySequence::SelectStartOfBlock, Move::LineStart, true, false},
    {QKeySequence::SelectEndOfBlock, Move::LineEnd, true, false},
    {QKeySequence::SelectStartOfDocument, Move::TextStart, true, false},
    {QKeySequence::SelectEndOfDocument, Move::TextEnd, true, false},
};

bool IsPrintableAscii(QChar character) {
    return character.unicode() >= 0x20 && character.unicode() < 0x7F;
}

void InstallAccessibleFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(&HistoryViewAccessible::Create);
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace

HistoryView::HistoryView(QWidget* parent) : QAbstractScrollArea(parent) {
    InstallAccessibleFactory();
    setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBar(new HistoryScrollBar(Qt::Vertical, this));
    setHorizontalScrollBar(new HistoryScrollBar(Qt::Horizontal, this));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setCursor(Qt::IBeamCursor);
    // The view fills its own background (paintEvent).
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    UpdateMetrics();
    UpdateScrollRanges();

    flushTimer_.setSingleShot(true);
    connect(&flushTimer_, &QTimer::timeout, this, &HistoryView::Flush);
    sinceFlush_.start();
}

void HistoryView::SetText(std::string_view text, Change change) {
    if (change == Change::Appended && text.size() >= lastLength_) {
        // Only the tail is new; after a pending replace it extends the whole.
        pendingText_.append(text.substr(lastLength_));
    } else {
        // The view is only copied here: the text lives no longer than this call.
        pendingText_.assign(text);
        pendingReplace_ = true;
        // A replaced text shows from its top unless a scroll follows.
        pendingScroll_ = false;
    }
    lastLength_ = text.size();
    ScheduleFlush();
}

void HistoryView::SetTextSource(TextSource source) {
    source_ = std::move(source);
}

void HistoryView::TextChanged(Change change) {
    if (change == Change::Replaced) {
        pendingReplace_ = true;
        // A replaced text shows from its top unless a scroll follows.
        pendingScroll_ = false;
    }
    sourceChanged_ = true;
    ScheduleFlush();
}

void HistoryView::TakeSourceText() {
    if (!sourceChanged_ || !source_) {
        return;
    }
    sourceChanged_ = false;
    const std::string_view text = source_();
    if (pendingReplace_) {
        pendingText_.assign(text);
    } else {
        pendingText_.append(text.substr(std::min(lastLength_, text.size())));
    }
    lastLength_ = text.size();
}

void HistoryView::ScrollToEnd() {
    pendingScroll_ = true;
    ScheduleFlush();
}

void HistoryView::ScheduleFlush() {
    pending_ = true;
    if (!flushTimer_.isActive()) {
        const qint64 since = sinceFlush_.isValid() ? sinceFlush_.elapsed() : BusyWithinMs;
        const qint64 interval = since < BusyWithinMs ? BusyIntervalMs : FrameIntervalMs;
        const qint64 wait = std::clamp<qint64>(interval - since, 0, interval);
        flushTimer_.start(static_cast<int>(wait));
    }
}

void HistoryView::Flush() {
    flushTimer_.stop();
    if (!pending_) {
        return;
    }
    pending_ = false;
    QElapsedTimer updateTime;
    updateTime.start();
    TakeSourceText();

    const UpdateStart before{model_.anchor(),        model_.caret(),     verticalScrollBar()->value(),
                             model_.lineCount() - 1, held_ || dragging_, pendingReplace_};
    ApplyPendingText();
    LetGoOfWhatIsGone(before);
    PlaceViewAfterUpdate(before);
    RepaintAfterUpdate(before);
    if (model_.anchor() != before.anchor || model_.caret() != before.caret) {
        SelectionChanged(before.anchor, before.caret);
    }

    ++appliedUpdates_;
    longestUpdateMs_ = std::max(longestUpdateMs_, updateTime.elapsed());
    sinceFlush_.restart();
}

void HistoryView::ApplyPendingText() {
    const bool accessible = QAccessible::isActive();
    int changeOffset = 0;
    QString removed;
    if (pendingReplace_) {
        if (accessible) {
            removed = model_.Text({}, model_.EndPosition());
        }
        model_.Replace(pendingText_);
    } else {
        if (accessible) {
            // An append changes the text from the start of the last line on.
            const int lastLine = model_.lineCount() - 1;
            changeOffset = model_.CharacterOffset({lastLine, 0});
            removed = model_.LineText(lastLine);
        }
        model_.Append(pendingText_);
    }
    pendingReplace_ = false;
    pendingText_.clear();
    if (accessible) {
        NotifyTextChange(changeOffset, removed,
                         model_.Text(model_.PositionAtOffset(changeOffset), model_.EndPosition()));
    }
}

void HistoryView::LetGoOfWhatIsGone(const UpdateStart& before) {
    if (model_.bytes().empty()) {
        // Nothing is left to hold on to.
        dragging_ = false;
        followMissed_ = false;
        SetHeld(false);
    }
    if (before.replaced && dragging_ && model_.anchor() != before.anchor) {
        // The selection being dragged is gone with its text.
        dragging_ = false;
    }
}

void HistoryView::PlaceViewAfterUpdate(const UpdateStart& before) {
    UpdateScrollRanges();
    if (pendingScroll_ && !held_ && !dragging_) {
        SetFirstLine(verticalScrollBar()->maximum());
    } else if (before.replaced) {
        SetFirstLine(before.keepPlace ? before.firstLine : 0);
    }
    if (pendingScroll_ && dragging_ && !held_) {
        followMissed_ = true;
    }
    pendingScroll_ = false;
}

void HistoryView::RepaintAfterUpdate(const UpdateStart& before) {
    if (before.replaced) {
        viewport()->update();
        return;
    }
    // An append changes the line it continues and adds those below it; what
    // stands above is as it was, moved by the scroll if any.
    const int top = std::max(0, Margin + (before.lastLine - verticalScrollBar()->value()) * lineHeight_);
    if (top < viewport()->height()) {
        viewport()->update(QRect(0, top, viewport()->width(), viewport()->height() - top));
    }
}

void HistoryView::NotifyTextChange(int offset, const QString& removed, const QString& inserted) {
    if (inserted.startsWith(removed)) {
        if (inserted.size() > removed.size()) {
            QAccessibleTextInsertEvent event(this, offset + static_cast<int>(removed.size()),
                                             inserted.mid(removed.size()));
            QAccessible::updateAccessibility(&event);
        }
        return;
    }
    QAccessibleTextUpdateEvent event(this, offset, removed, inserted);
    QAccessible::updateAccessibility(&event);
}

void HistoryView::UpdateMetrics() {
    const QFontMetricsF metrics(font());
    cellWidth_ = std::max(1.0, metrics.horizontalAdvance(QLatin1Char('0')));
    lineHeight_ = std::max(1, qCeil(metrics.lineSpacing()));
    ascent_ = qCeil(metrics.ascent());
    caretWidth_ = std::max(1, style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, this));

    rawFont_ = QRawFont::fromFont(font());
    QString ascii;
    for (int code = 0x20; code < 0x7F; ++code) {
        ascii += QChar(code);
    }
    const QList<quint32> glyphs = rawFont_.isValid() ? rawFont_.glyphIndexesForString(ascii) : QList<quint32>();
    // A font without a glyph of its own for every character falls back to
    // text layout, which finds them in other fonts.
    asciiAsGlyphs_ = glyphs.size() == AsciiGlyphCount && !glyphs.contains(0u);
    if (asciiAsGlyphs_) {
        std::copy(glyphs.begin(), glyphs.end(), asciiGlyphs_.begin());
    }
}

int HistoryView::FullRows() const {
    return std::max(1, (viewport()->height() - 2 * Margin) / lineHeight_);
}

void HistoryView::UpdateScrollRanges() {
    // Showing or hiding a scroll bar resizes the viewport, which comes back
    // here through resizeEvent before these calls return.
    const QScopedValueRollback adjusting(adjustingScroll_, true);
    QScrollBar* vertical = verticalScrollBar();
    const int rows = FullRows();
    vertical->setRange(0, std::max(0, model_.lineCount() - rows));
    vertical->setPageStep(FullRows());
    vertical->setSingleStep(1);
    QScrollBar* horizontal = horizontalScrollBar();
    const int contentWidth = qCeil(model_.longestLineCells() * cellWidth_) + 2 * Margin + caretWidth_;
    horizontal->setRange(0, std::max(0, contentWidth - viewport()->width()));
    horizontal->setPageStep(viewport()->width());
    horizontal->setSingleStep(qCeil(2 * cellWidth_));
}

void HistoryView::SetFirstLine(int line) {
    const QScopedValueRollback adjusting(adjustingScroll_, true);
    verticalScrollBar()->setValue(line);
}

void HistoryView::SetHeld(bool held) {
    if (held == held_) {
        return;
    }
    held_ = held;
    emit holdChanged(held_);
}

void HistoryView::scrollContentsBy(int dx, int dy) {
    // Lines that stay in sight are moved, not painted again; only those that
    // come into sight are.
    if (dx == 0 && dy != 0 && std::abs(dy) < FullRows()) {
        viewport()->scroll(0, dy * lineHeight_,
                           QRect(0, Margin, viewport()->width(), std::max(0, viewport()->height() - Margin)));
    } else {
        viewport()->update();
    }
    if (dy != 0 && !adjustingScroll_) {
        // The user moved the view: it follows the end only from the end.
        const QScrollBar* vertical = verticalScrollBar();
        SetHeld(vertical->value() < vertical->maximum());
    }
}

void HistoryView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    RefitScrollRanges();
}

void HistoryView::RefitScrollRanges() {
    const QScrollBar* vertical = verticalScrollBar();
    const bool atEnd = vertical->value() == vertical->maximum();
    UpdateScrollRanges();
    // A view at its end stays there when its size or its text's size
    // changes, for instance when it is first shown after text arrived.
    if (atEnd && !held_ && !dragging_) {
        SetFirstLine(vertical->maximum());
    }
}

void HistoryView::changeEvent(QEvent* event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        UpdateMetrics();
        RefitScrollRanges();
        viewport()->update();
    }
}

void HistoryView::wheelEvent(QWheelEvent* event) {
    // Ctrl and the wheel make the text larger or smaller, a point a notch,
    // as in the text edit this view took the place of.
    if (event->modifiers() & Qt::ControlModifier) {
        QFont zoomed = font();
        if (zoomed.pointSizeF() > 0) {
            zoomed.setPointSizeF(std::max(1.0, zoomed.pointSizeF() + event->angleDelta().y() / 120.0));
            setFont(zoomed);
        }
        event->accept();
        return;
    }
    QAbstractScrollArea::wheelEvent(event);
}

bool HistoryView::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // The window's own shortcuts must not take the keys this view uses.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Copy) || key->matches(QKeySequence::SelectAll) || IsContextMenuKey(key)) {
            event->accept();
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void HistoryView::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        Copy();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        SelectAll();
        return;
    }
    if (IsContextMenuKey(event)) {
        OpenContextMenu(KeyboardMenuPosition());
        return;
    }
    for (const KeyMove& keyMove : KeyMoves) {
        if (event->matches(keyMove.key)) {
            MoveCaret(keyMove.move, keyMove.page ? FullRows() : 1, keyMove.extend, keyMove.page);
            return;
        }
    }
    // Read-only: typing, Enter, Escape and the rest are the window's.
    event->ignore();
}

void HistoryView::MoveCaret(Move move, int count, bool keepAnchor, bool page) {
    const Position oldAnchor = model_.anchor();
    const Position oldCaret = model_.caret();
    model_.MoveCaret(move, count, keepAnchor);
    QScrollBar* vertical = verticalScrollBar();
    if (page) {
        vertical->setValue(vertical->value() + (move == Move::Up ? -count : count));
    }
    EnsureVisible(model_.caret());
    // End on the last line follows even when the view did not have to move.
    SetHeld(vertical->value() < vertical->maximum());
    SelectionChanged(oldAnchor, oldCaret);
}

void HistoryView::EnsureVisible(Position position) {
    QScrollBar* vertical = verticalScrollBar();
    const int rows = FullRows();
    if (position.line < vertical->value()) {
        vertical->setValue(position.line);
    } else if (position.line >= vertical->value() + rows) {
        vertical->setValue(position.line - rows + 1);
    }
    QScrollBar* horizontal = horizontalScrollBar();
    const double x = model_.CellOfPosition(position) * cellWidth_;
    const int room = viewport()->width() - 2 * Margin - caretWidth_;
    if (x < horizontal->value()) {
        horizontal->setValue(qFloor(x));
    } else if (x > horizontal->value() + room) {
        horizontal->setValue(qCeil(x - room));
    }
}

void HistoryView::Copy() {
    if (model_.HasSelection()) {
        // Qt gives the clipboard '\n' and converts it where the desktop
        // wants another line ending.
        QGuiApplication::clipboard()->setText(model_.SelectedText());
    }
}

void HistoryView::SelectAll() {
    const Position oldAnchor = model_.anchor();
    const Position oldCaret = model_.caret();
    model_.SelectAll();
    SelectionChanged(oldAnchor, oldCaret);
}

void HistoryView::SelectOffsets(int anchor, int caret) {
    const Position oldAnchor = model_.anchor();
    const Position oldCaret = model_.caret();
    model_.Select(model_.PositionAtOffset(anchor), model_.PositionAtOffset(caret));
    EnsureVisible(model_.caret());
    SelectionChanged(oldAnchor, oldCaret);
}

void HistoryView::SelectionChanged(Position oldAnchor, Position oldCaret) {
    // Only the lines between the old and the new ends look different: the
    // carets' lines and those whose highlight came or went.
    const int firstLine = std::min({oldAnchor.line, oldCaret.line, model_.anchor().line, model_.caret().line});
    const int lastLine = std::max({oldAnchor.line, oldCaret.line, model_.anchor().line, model_.caret().line});
    const int firstRow = verticalScrollBar()->value();
    viewport()->update(QRect(0, Margin + (firstLine - firstRow) * lineHeight_, viewport()->width(),
                             (lastLine - firstLine + 1) * lineHeight_)
                           .intersected(viewport()->rect()));
    const Position start = model_.SelectionStart();
    const Position end = model_.SelectionEnd();
    const bool selectionChanged = (oldAnchor != oldCaret || model_.HasSelection()) &&
                                  (start != std::min(oldAnchor, oldCaret) || end != std::max(oldAnchor, oldCaret));
    if (QAccessible::isActive()) {
        const int caretOffset = model_.CharacterOffset(model_.caret());
        if (model_.caret() != oldCaret) {
            QAccessibleTextCursorEvent event(this, caretOffset);
            QAccessible::updateAccessibility(&event);
        }
        if (selectionChanged) {
            QAccessibleTextSelectionEvent event(this, model_.CharacterOffset(start), model_.CharacterOffset(end));
            event.setCursorPosition(caretOffset);
            QAccessible::updateAccessibility(&event);
        }
    }
    if (selectionChanged && !dragging_) {
        PublishSelection();
    }
}

void HistoryView::PublishSelection() {
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (model_.HasSelection() && clipboard->supportsSelection()) {
        // What is selected can be pasted with the middle button, as on the
        // rest of this desktop.
        clipboard->setText(model_.SelectedText(), QClipboard::Selection);
    }
}

std::pair<int, double> HistoryView::LineAndCellAt(QPointF point) const {
    const int line = verticalScrollBar()->value() + qFloor((point.y() - Margin) / lineHeight_);
    const double cell = (point.x() - Margin + horizontalScrollBar()->value()) / cellWidth_;
    return {line, cell};
}

HistoryView::Position HistoryView::PositionAt(QPointF point) const {
    const auto [line, cell] = LineAndCellAt(point);
    if (line < 0) {
        return {};
    }
    if (line >= model_.lineCount()) {
        return model_.EndPosition();
    }
    return model_.PositionAtCell(line, cell);
}

QRect HistoryView::CharacterRect(Position position) const {
    position = model_.Clamp(position);
    const int row = position.line - verticalScrollBar()->value();
    const double x = Margin - horizontalScrollBar()->value() + model_.CellOfPosition(position) * cellWidth_;
    return QRect(qFloor(x), Margin + row * lineHeight_, qCeil(cellWidth_), lineHeight_);
}

void HistoryView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const Position oldAnchor = model_.anchor();
    const Position oldCaret = model_.caret();
    const QPointF point = event->position();
    if (tripleClickArmed_ &&
        event->timestamp() - doubleClickTime_ <
            static_cast<quint64>(QGuiApplication::styleHints()->mouseDoubleClickInterval()) &&
        (point - doubleClickPoint_).manhattanLength() < QGuiApplication::styleHints()->startDragDistance()) {
        tripleClickArmed_ = false;
        model_.SelectLine(LineAndCellAt(point).first);
        SelectionChanged(oldAnchor, oldCaret);
        return;
    }
    tripleClickArmed_ = false;
    model_.SetCaret(PositionAt(point), event->modifiers().testFlag(Qt::ShiftModifier));
    dragging_ = true;
    SelectionChanged(oldAnchor, oldCaret);
}

void HistoryView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !event->buttons().testFlag(Qt::LeftButton)) {
        return;
    }
    const Position oldAnchor = model_.anchor();
    const Position oldCaret = model_.caret();
    // Beyond an edge the place is just out of sight: the view scrolls to it.
    model_.SetCaret(PositionAt(event->position()), true);
    EnsureVisible(model_.caret());
    SelectionChanged(oldAnchor, oldCaret);
}

void HistoryView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_) {
        return;
    }
    dragging_ = false;
    if (followMissed_) {
        followMissed_ = false;
        if (model_.HasSelection()) {
            // The selection stays where the user made it.
            SetHeld(true);
        } else if (!held_) {
            // A click is no drag: catch up with what came meanwhile.
            SetFirstLine(verticalScrollBar()->maximum());
        }
    }
    // The selection is final now.
    PublishSelection();
}

void HistoryView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const Position oldAnchor = model_.anchor();
    const Position oldCaret = model_.caret();
    dragging_ = false;
    const auto [line, cell] = LineAndCellAt(event->position());
    model_.SelectWordAt(model_.CharacterAtCell(std::clamp(line, 0, model_.lineCount() - 1), cell));
    tripleClickArmed_ = true;
    doubleClickTime_ = event->timestamp();
    doubleClickPoint_ = event->position();
    SelectionChanged(oldAnchor, oldCaret);
}

void HistoryView::contextMenuEvent(QContextMenuEvent* event) {
    OpenContextMenu(event->reason() == QContextMenuEvent::Mouse ? event->globalPos() : KeyboardMenuPosition());
}

QPoint HistoryView::KeyboardMenuPosition() const {
    const QRect caret = CharacterRect(model_.caret());
    const QPoint corner = caret.bottomLeft();
    return viewport()->mapToGlobal(viewport()->rect().contains(corner) ? corner : QPoint(Margin, Margin));
}

void HistoryView::OpenContextMenu(QPoint globalPosition) {
    if (contextMenu_.isOpen()) {
        return;
    }
    auto* menu = new QMenu(this);
    QAction* copy = menu->addAction(tr("&Copy"));
    copy->setShortcut(QKeySequence::Copy);
    copy->setEnabled(model_.HasSelection());
    connect(copy, &QAction::triggered, this, &HistoryView::Copy);
    menu->addSeparator();
    QAction* selectAll = menu->addAction(tr("Select All"));
    selectAll->setShortcut(QKeySequence::SelectAll);
    selectAll->setEnabled(!model_.bytes().empty());
    connect(selectAll, &QAction::triggered, this, &HistoryView::SelectAll);
    emit contextMenuAboutToShow(menu);
    contextMenu_.Popup(menu, globalPosition);
}

void HistoryView::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    viewport()->update();
}

void HistoryView::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

void HistoryView::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QRect area = event->rect();
    const int firstLine = verticalScrollBar()->value();
    const double left = Margin - horizontalScrollBar()->value();
    const int firstRow = std::max(0, (area.top() - Margin) / lineHeight_);
    const int lastRow = std::max(0, (area.bottom() - Margin) / lineHeight_);
    const int firstCell = std::max(0, qFloor((area.left() - left) / cellWidth_));
    const int lastCell = std::max(0, qCeil((area.right() + 1 - left) / cellWidth_));

    // Selected text stays visible without the focus, in the inactive colours
    // where the style gives them.
    QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    if (palette().color(group, QPalette::Highlight) == palette().color(group, QPalette::Base)) {
        group = QPalette::Active;
    }
    const QBrush highlight = palette().brush(group, QPalette::Highlight);
    const QColor highlightedText = palette().color(group, QPalette::HighlightedText);
    const QColor text = palette().color(QPalette::Text);
    const QBrush base = palette().brush(QPalette::Base);
    for (int top = area.top(); top <= area.bottom(); top += FillBand) {
        painter.fillRect(QRect(area.left(), top, area.width(), std::min(FillBand, area.bottom() + 1 - top)), base);
    }
    const bool selection = model_.HasSelection();
    const Position start = model_.SelectionStart();
    const Position end = model_.SelectionEnd();

    for (int row = firstRow; row <= lastRow && firstLine + row < model_.lineCount(); ++row) {
        const int line = firstLine + row;
        const int top = Margin + row * lineHeight_;
        const int baseline = top + ascent_;
        painter.setPen(text);
        if (!selection || line < start.line || line > end.line) {
            DrawLine(painter, line, left, baseline, firstCell, lastCell);
            continue;
        }
        const int from = line == start.line ? model_.CellOfPosition(start) : 0;
        // A selected line break shows as one selected cell after the line.
        const int to = line == end.line ? model_.CellOfPosition(end) : model_.LineCells(line) + 1;
        const QRectF selected(left + from * cellWidth_, top, (to - from) * cellWidth_, lineHeight_);
        painter.fillRect(selected, highlight);
        DrawLine(painter, line, left, baseline, firstCell, lastCell);
        painter.save();
        painter.setClipRect(selected);
        painter.setPen(highlightedText);
        DrawLine(painter, line, left, baseline, from, to);
        painter.restore();
    }

    const Position caret = model_.caret();
    if (hasFocus() && caret.line >= firstLine + firstRow && caret.line <= firstLine + lastRow) {
        const double x = left + model_.CellOfPosition(caret) * cellWidth_;
        painter.fillRect(QRectF(x, Margin + (caret.line - firstLine) * lineHeight_, caretWidth_, lineHeight_), text);
    }
}

// Printable ASCII is drawn in runs, every other printable character alone in
// its own cell, so that each lands where the mouse finds it. Tabs and other
// control characters draw nothing.
void HistoryView::DrawLine(QPainter& painter, int line, double left, double baseline, int firstCell,
                           int lastCell) const {
    if (model_.IsPlainLine(line)) {
        const std::string_view bytes = model_.LineBytes(line);
        const int size = static_cast<int>(bytes.size());
        const int from = std::clamp(firstCell, 0, size);
        const int to = std::clamp(lastCell, from, size);
        if (to > from) {
            DrawAscii(painter, QPointF(left + from * cellWidth_, baseline),
                      bytes.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
        }
        return;
    }
    const QString text = model_.LineText(line);
    const std::vector<int> starts = HistoryViewModel::CellStarts(text);
    const qsizetype length = text.size();
    qsizetype index = 0;
    while (index < length && starts[static_cast<std::size_t>(index)] <= lastCell) {
        const QChar character = text[index];
        if (IsPrintableAscii(character)) {
            qsizetype runEnd = index + 1;
            while (runEnd < length && IsPrintableAscii(text[runEnd])) {
                ++runEnd;
            }
            // Cells and characters match one to one within a run.
            const int runCell = starts[static_cast<std::size_t>(index)];
            const qsizetype from = index + std::max(0, firstCell - runCell);
            const qsizetype to = std::min(runEnd, index + std::max(0, lastCell - runCell));
            if (to > from) {
                const QByteArray ascii = QStringView(text).mid(from, to - from).toLatin1();
                DrawAscii(painter, QPointF(left + starts[static_cast<std::size_t>(from)] * cellWidth_, baseline),
                          std::string_view(ascii.constData(), static_cast<std::size_t>(ascii.size())));
            }
            index = runEnd;
            continue;
        }
        const bool pair = character.isHighSurrogate() && index + 1 < length && text[index + 1].isLowSurrogate();
        const char32_t code = pair ? QChar::surrogateToUcs4(character, text[index + 1]) : character.unicode();
        const int cell = starts[static_cast<std::size_t>(index)];
        if (QChar::isPrint(code) && cell + 1 >= firstCell) {
            painter.drawText(QPointF(left + cell * cellWidth_, baseline), text.mid(index, pair ? 2 : 1));
        }
        index += pair ? 2 : 1;
    }
}

void HistoryView::DrawAscii(QPainter& painter, QPointF origin, std::string_view text) const {
    const auto count = text.size();
    if (!asciiAsGlyphs_) {
        painter.drawText(origin, QString::fromLatin1(text.data(), static_cast<qsizetype>(count)));
        return;
    }
    glyphs_.clear();
    glyphPositions_.clear();
    for (std::size_t index = 0; index < count; ++index) {
        const auto code = static_cast<unsigned char>(text[index]);
        // A third of a hex line is spaces: nothing to draw there.
        if (code != ' ') {
            glyphs_.push_back(asciiGlyphs_[static_cast<std::size_t>(code - 0x20)]);
            glyphPositions_.emplace_back(static_cast<double>(index) * cellWidth_, 0.0);
        }
    }
    QGlyphRun run;
    run.setRawFont(rawFont_);
    run.setRawData(glyphs_.data(), glyphPositions_.data(), static_cast<int>(glyphs_.size()));
    painter.drawGlyphRun(origin, run);
}
