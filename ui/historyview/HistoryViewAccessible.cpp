/*
 * Answers accessibility queries about the history view by translating between character offsets
 * over the whole text and the model's line and column positions. The text and caret are read from
 * the widget's model at every query, and changes to the caret or selection go through the view's
 * SelectOffsets. The queries for the text at, before and after an offset share UnitAt, which finds
 * a unit's offset range, and Unit, which reports that range and fetches its text. Geometry queries
 * convert between viewport and global coordinates.
 */
#include "ui/historyview/HistoryViewAccessible.h"

#include "ui/historyview/HistoryView.h"

#include <algorithm>

HistoryViewAccessible::HistoryViewAccessible(HistoryView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

QAccessibleInterface* HistoryViewAccessible::Create(const QString& className, QObject* object) {
    // The class name is what makes the static_cast below valid, since object arrives only as a
    // QObject. Returning null for other classes lets Qt go on to its other factories.
    if (className == QLatin1String("HistoryView") && object != nullptr && object->isWidgetType()) {
        return new HistoryViewAccessible(static_cast<HistoryView*>(object));
    }
    return nullptr;
}

HistoryView* HistoryViewAccessible::view() const {
    // The constructor takes only a HistoryView, so the widget held by the base class can be cast
    // back without a check.
    return static_cast<HistoryView*>(widget());
}

QAccessible::State HistoryViewAccessible::state() const {
    // Start from the widget's own state, so that flags such as focused or invisible survive, and
    // add what is fixed for this text. The role is EditableText, so readOnly is what tells a
    // client that it cannot type here.
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.multiLine = true;
    state.selectableText = true;
    state.focusable = true;
    return state;
}

QString HistoryViewAccessible::text(QAccessible::Text type) const {
    if (type == QAccessible::Value) {
        const HistoryViewModel& model = view()->model();
        // The value is the whole text with '\n' for each break, so an index into it is also a
        // valid offset for the text interface methods.
        return model.Text({}, model.EndPosition());
    }
    return QAccessibleWidget::text(type);
}

void* HistoryViewAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface) {
        // The cast must name the text interface: it is a second base class with its own address
        // within the object, and the void* return type would lose that adjustment.
        return static_cast<QAccessibleTextInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(type);
}

void HistoryViewAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    const HistoryViewModel& model = view()->model();
    // Both outputs are written on each path. Without a selection, or for an index other than 0,
    // the caller gets the empty range 0 to 0.
    if (selectionIndex != 0 || !model.HasSelection()) {
        *startOffset = 0;
        *endOffset = 0;
        return;
    }
    *startOffset = model.CharacterOffset(model.SelectionStart());
    *endOffset = model.CharacterOffset(model.SelectionEnd());
}

int HistoryViewAccessible::selectionCount() const {
    return view()->model().HasSelection() ? 1 : 0;
}

void HistoryViewAccessible::addSelection(int startOffset, int endOffset) {
    // The view has one selection: a new one takes its place.
    setSelection(0, startOffset, endOffset);
}

void HistoryViewAccessible::removeSelection(int selectionIndex) {
    if (selectionIndex == 0) {
        // Selecting from the caret to the caret leaves an empty range, so the selection goes while
        // the caret keeps its place.
        const int caret = cursorPosition();
        view()->SelectOffsets(caret, caret);
    }
}

void HistoryViewAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex == 0) {
        view()->SelectOffsets(startOffset, endOffset);
    }
}

int HistoryViewAccessible::cursorPosition() const {
    const HistoryViewModel& model = view()->model();
    return model.CharacterOffset(model.caret());
}

void HistoryViewAccessible::setCursorPosition(int position) {
    view()->SelectOffsets(position, position);
}

QString HistoryViewAccessible::text(int startOffset, int endOffset) const {
    const HistoryViewModel& model = view()->model();
    // PositionAtOffset clamps each end and Text swaps them if reversed, so offsets out of range or
    // out of order still give a valid piece of text.
    return model.Text(model.PositionAtOffset(startOffset), model.PositionAtOffset(endOffset));
}

int HistoryViewAccessible::characterCount() const {
    return view()->model().characterCount();
}

// Ranges are half open. In "ab\ncd" offset 1 gives {1, 2} for a character, {0, 2} for a word and
// {0, 3} for a line, whose range includes the break.
std::pair<int, int> HistoryViewAccessible::UnitAt(int offset, QAccessible::TextBoundaryType boundaryType) const {
    const HistoryViewModel& model = view()->model();
    const int count = model.characterCount();
    // Clamping lets offset equal count, the place after the last character, which yields an empty
    // character unit.
    offset = std::clamp(offset, 0, count);
    const HistoryViewModel::Position position = model.PositionAtOffset(offset);
    const int lineStart = offset - position.column;
    const bool atLineEnd = position.column == model.LineLength(position.line);
    switch (boundaryType) {
    case QAccessible::CharBoundary: {
        if (offset == count) {
            return {count, count};
        }
        // A surrogate pair is one character: the offset after its first half
        // falls back to where it starts.
        const bool pair = model.PositionAtOffset(offset + 1) == position;
        return {offset, offset + (pair ? 2 : 1)};
    }
    case QAccessible::WordBoundary: {
        if (atLineEnd) {
            // The line break is a unit of its own.
            return {offset, std::min(offset + 1, count)};
        }
        // WordAt answers in columns of one line, so the line's starting offset is added to both
        // ends.
        const auto [first, last] = model.WordAt(position);
        return {lineStart + first, lineStart + last};
    }
    // Sentences and paragraphs are not told apart from lines: all three answer with the line.
    case QAccessible::SentenceBoundary:
    case QAccessible::ParagraphBoundary:
    case QAccessible::LineBoundary: {
        // A line with its break, as line units usually come.
        const int next = position.line + 1 < model.lineCount() ? model.CharacterOffset({position.line + 1, 0}) : count;
        return {lineStart, next};
    }
    case QAccessible::NoBoundary:
        break;
    }
    // Without a boundary the unit is the whole text.
    return {0, count};
}

QString HistoryViewAccessible::Unit(std::pair<int, int> unit, int* startOffset, int* endOffset) const {
    *startOffset = unit.first;
    *endOffset = unit.second;
    return text(unit.first, unit.second);
}

QString HistoryViewAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                            int* endOffset) const {
    return Unit(UnitAt(offset, boundaryType), startOffset, endOffset);
}

QString HistoryViewAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundaryType,
                                                int* startOffset, int* endOffset) const {
    const std::pair<int, int> at = UnitAt(offset, boundaryType);
    // NoBoundary has the whole text as its unit, so nothing can come before it. A unit starting at
    // 0 has no predecessor either, and both cases report -1 for the offsets with an empty string.
    if (boundaryType == QAccessible::NoBoundary || at.first <= 0) {
        *startOffset = -1;
        *endOffset = -1;
        return {};
    }
    // Units adjoin, so the offset just before this unit's start lies in the previous one. For
    // lines in "ab\ncd", offset 4 has the unit {3, 5}, and looking up offset 2 gives {0, 3}.
    return Unit(UnitAt(at.first - 1, boundaryType), startOffset, endOffset);
}

QString HistoryViewAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundaryType, int* startOffset,
                                               int* endOffset) const {
    const std::pair<int, int> at = UnitAt(offset, boundaryType);
    // A unit that ends at the end of the text has no successor, so the empty place after the last
    // character is not reported as one.
    if (boundaryType == QAccessible::NoBoundary || at.second >= characterCount()) {
        *startOffset = -1;
        *endOffset = -1;
        return {};
    }
    // The end of a half-open range is already the first offset of the next unit.
    return Unit(UnitAt(at.second, boundaryType), startOffset, endOffset);
}

QRect HistoryViewAccessible::characterRect(int offset) const {
    const QRect rect = view()->CharacterRect(view()->model().PositionAtOffset(offset));
    // Only the corner needs mapping to the screen, because the move from viewport to global
    // coordinates leaves the size alone.
    return QRect(view()->viewport()->mapToGlobal(rect.topLeft()), rect.size());
}

int HistoryViewAccessible::offsetAtPoint(const QPoint& point) const {
    const QPoint local = view()->viewport()->mapFromGlobal(point);
    // Points outside the viewport are refused here, before PositionAt is asked for a place in the
    // text.
    if (!view()->viewport()->rect().contains(local)) {
        return -1;
    }
    return view()->model().CharacterOffset(view()->PositionAt(local));
}

void HistoryViewAccessible::scrollToSubstring(int startIndex, int endIndex) {
    const HistoryViewModel& model = view()->model();
    // The start is requested last, so that it has the final say on the scroll position when the
    // range is too large to show whole.
    view()->EnsureVisible(model.PositionAtOffset(endIndex));
    view()->EnsureVisible(model.PositionAtOffset(startIndex));
}

QString HistoryViewAccessible::attributes(int, int* startOffset, int* endOffset) const {
    // One font and colour throughout: no attributes anywhere.
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}
