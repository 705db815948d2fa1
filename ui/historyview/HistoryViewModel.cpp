/*
 * Keeps the history as raw bytes with an index of lines, and derives the text, offsets, screen
 * cells, caret and selection from them. Replace and Append change the bytes, and IndexFrom then
 * splits them into lines that AddLine measures. Queries find a line through the index and decode
 * only the lines they need, with a shortcut for plain ones. The index holds at least one line,
 * even for empty text, and the clamping functions and those that read the last line rely on that.
 * Caret moves and selections pass through clamping, so both ends stay inside the text.
 */
#include "ui/historyview/HistoryViewModel.h"

#include <cmath>

namespace {

// Calls visit(index, cell) for each character of a decoded line with the cell
// where it starts, and returns the cells of the whole line.
template <class Visit>
int WalkCells(const QString& text, Visit visit) {
    // For a surrogate pair both halves are visited with the same cell, so the first half has width
    // 0 and the second width 1. A surrogate without its partner counts as an ordinary character of
    // one cell.
    int cell = 0;
    const qsizetype length = text.size();
    for (qsizetype index = 0; index < length; ++index) {
        visit(index, cell);
        const QChar character = text[index];
        if (character == QLatin1Char('\t')) {
            // A tab moves to the next stop even when it stands on one: from cell 3 it goes to 8,
            // and from cell 8 to 16.
            cell = (cell / HistoryViewModel::TabCells + 1) * HistoryViewModel::TabCells;
        } else if (character.isHighSurrogate() && index + 1 < length && text[index + 1].isLowSurrogate()) {
            // The pair takes one cell, counted at its second half.
        } else {
            ++cell;
        }
    }
    return cell;
}

bool IsSecondHalf(const QString& text, qsizetype index) {
    // The bounds are checked first, so an index of 0 or one equal to the text's length is accepted
    // and answers false.
    return index > 0 && index < text.size() && text[index].isLowSurrogate() && text[index - 1].isHighSurrogate();
}

// The column where the character holding index starts.
int CharacterStart(const QString& text, qsizetype index) {
    return static_cast<int>(IsSecondHalf(text, index) ? index - 1 : index);
}

enum class CharacterClass { Word, Space, Other };

CharacterClass ClassOf(QChar character) {
    // Marks count as word characters so that a combining accent does not split the word it belongs
    // to. Either half of a surrogate pair, looked at alone, falls through to Other.
    if (character.isLetterOrNumber() || character.isMark() || character == QLatin1Char('_')) {
        return CharacterClass::Word;
    }
    if (character.isSpace()) {
        return CharacterClass::Space;
    }
    return CharacterClass::Other;
}

}  // namespace

HistoryViewModel::HistoryViewModel() {
    // Indexing the empty text adds one empty line, which makes the index valid from the start.
    IndexFrom(0, 0);
}

void HistoryViewModel::Replace(std::string_view text) {
    const bool hadSelection = HasSelection();
    // The selected text must be taken before the bytes change, because it is decoded from them on
    // demand.
    const QString selected = hadSelection ? SelectedText() : QString();
    bytes_.assign(text.substr(0, static_cast<std::size_t>(MaximumBytes)));
    lines_.clear();
    longestLineCells_ = 0;
    IndexFrom(0, 0);
    verticalCell_ = -1;
    // Contains must come before the comparison: Text clamps its ends, so a selection reaching
    // outside the new text could otherwise still compare equal.
    const bool keepSelection = hadSelection && Contains(anchor_) && Contains(caret_) && SelectedText() == selected;
    if (!keepSelection) {
        caret_ = Clamp(caret_);
        anchor_ = caret_;
    }
}

void HistoryViewModel::Append(std::string_view tail) {
    const auto oldSize = static_cast<std::int32_t>(bytes_.size());
    // Both this cut and the one in Replace keep bytes_ within MaximumBytes, so the difference
    // cannot be negative. Once the limit is reached the tail becomes empty and the append does
    // nothing.
    tail = tail.substr(0, static_cast<std::size_t>(MaximumBytes - oldSize));
    if (tail.empty()) {
        return;
    }
    // A caret at the end without a selection stays at the end, as a text
    // edit's caret does when text is added where it stands.
    const bool caretAtEnd = !HasSelection() && caret_ == EndPosition();
    // The last line has no break yet: index it again with what follows.
    const Line last = lines_.back();
    lines_.pop_back();
    bytes_.append(tail);
    // For "ab\r" the last line is empty, with start 3 and characterStart 3. Appending "\ncd" moves
    // start to 4 but leaves characterStart at 3, so the new line holds "cd" and the break still
    // counts once.
    std::int32_t start = last.start;
    if (start == oldSize && oldSize > 0 && bytes_[static_cast<std::size_t>(oldSize - 1)] == '\r' &&
        bytes_[static_cast<std::size_t>(oldSize)] == '\n') {
        // The LF completes the CR that ended the text: one break, already counted.
        ++start;
    }
    IndexFrom(start, last.characterStart);
    // Clamping is needed even though bytes were only added: a multi-byte sequence completed by the
    // tail may decode to fewer characters than its first part did alone.
    caret_ = caretAtEnd ? EndPosition() : Clamp(caret_);
    anchor_ = caretAtEnd ? caret_ : Clamp(anchor_);
}

// Indexes the bytes from start to the end, adding to the lines already present. The caller must
// have removed the entries from start onwards, and characterStart must be the offset of the
// character at start. "ab\r\ncd" gives lines at bytes 0 to 2 and 4 to 6, with character starts 0
// and 3.
void HistoryViewModel::IndexFrom(std::int32_t start, std::int32_t characterStart) {
    const char* data = bytes_.data();
    const auto size = static_cast<std::int32_t>(bytes_.size());
    std::int32_t lineStart = start;
    bool plain = true;
    for (std::int32_t index = start; index < size; ++index) {
        const auto byte = static_cast<unsigned char>(data[index]);
        // Printable ASCII leaves the line plain. A tab does not, since it can take several cells,
        // and neither does a byte that needs decoding.
        if (byte >= 0x20 && byte < 0x7F) {
            continue;
        }
        if (byte == '\n' || byte == '\r') {
            AddLine(lineStart, index, plain, characterStart);
            characterStart = lines_.back().characterStart + lines_.back().characters + 1;
            // Skip the LF of a CR LF pair, or it would add an empty line of its own.
            if (byte == '\r' && index + 1 < size && data[index + 1] == '\n') {
                ++index;
            }
            lineStart = index + 1;
            plain = true;
        } else {
            plain = false;
        }
    }
    // What follows the last break is a line too, even when empty. This is why a text ending in a
    // break has an empty last line, and why the index is never empty.
    AddLine(lineStart, size, plain, characterStart);
}

void HistoryViewModel::AddLine(std::int32_t start, std::int32_t end, bool plain, std::int32_t characterStart) {
    Line line;
    line.start = start;
    line.end = end;
    line.characterStart = characterStart;
    line.plain = plain;
    if (plain) {
        // In a plain line bytes, characters and cells are the same number, so it is measured
        // without decoding.
        line.characters = end - start;
        line.cells = end - start;
    } else {
        const QString text = QString::fromLocal8Bit(bytes_.data() + start, end - start);
        line.characters = static_cast<std::int32_t>(text.size());
        line.cells = WalkCells(text, [](qsizetype, int) {});
    }
    // The maximum only grows here; Replace resets it to zero before indexing anew.
    longestLineCells_ = std::max(longestLineCells_, static_cast<int>(line.cells));
    lines_.push_back(line);
}

std::string_view HistoryViewModel::LineBytes(int line) const {
    const Line& entry = LineAt(line);
    // The view points into bytes_, so it must not be kept across a Replace or an Append.
    return std::string_view(bytes_).substr(static_cast<std::size_t>(entry.start),
                                           static_cast<std::size_t>(entry.end - entry.start));
}

QString HistoryViewModel::LineText(int line) const {
    const std::string_view bytes = LineBytes(line);
    const auto size = static_cast<qsizetype>(bytes.size());
    // The same characters either way; Latin-1 skips the decoder.
    return IsPlainLine(line) ? QString::fromLatin1(bytes.data(), size) : QString::fromLocal8Bit(bytes.data(), size);
}

int HistoryViewModel::characterCount() const {
    const Line& last = lines_.back();
    // Each characterStart already includes the breaks before it, so the last line alone gives the
    // total. "ab\r\ncd" has 3 + 2 = 5 characters, though it is 6 bytes long.
    return last.characterStart + last.characters;
}

QString HistoryViewModel::Text(Position from, Position to) const {
    from = Clamp(from);
    to = Clamp(to);
    if (to < from) {
        std::swap(from, to);
    }
    if (from.line == to.line) {
        return LineText(from.line).mid(from.column, to.column - from.column);
    }
    QString text;
    // The difference of the offsets is the exact length of the result, because a break counts one
    // there and is written as one '\n' here, whatever bytes it had.
    text.reserve(CharacterOffset(to) - CharacterOffset(from));
    text += QStringView(LineText(from.line)).mid(from.column);
    for (int line = from.line + 1; line < to.line; ++line) {
        text += QLatin1Char('\n');
        text += LineText(line);
    }
    text += QLatin1Char('\n');
    text += QStringView(LineText(to.line)).left(to.column);
    return text;
}

HistoryViewModel::Position HistoryViewModel::Clamp(Position position) const {
    // The line goes first, because the column's limit is the length of the line finally chosen.
    position.line = std::clamp(position.line, 0, lineCount() - 1);
    position.column = std::clamp(position.column, 0, LineLength(position.line));
    return position;
}

HistoryViewModel::Position HistoryViewModel::EndPosition() const {
    return {lineCount() - 1, LineLength(lineCount() - 1)};
}

bool HistoryViewModel::Contains(Position position) const {
    return position.line >= 0 && position.line < lineCount() && position.column >= 0 &&
           position.column <= LineLength(position.line);
}

int HistoryViewModel::CharacterOffset(Position position) const {
    position = Clamp(position);
    return LineAt(position.line).characterStart + position.column;
}

HistoryViewModel::Position HistoryViewModel::PositionAtOffset(int offset) const {
    offset = std::clamp(offset, 0, characterCount());
    const auto after = std::upper_bound(lines_.begin(), lines_.end(), offset,
                                        [](int value, const Line& line) { return value < line.characterStart; });
    const int line = static_cast<int>(after - lines_.begin()) - 1;
    const Line& entry = LineAt(line);
    Position position{line, std::min(offset - entry.characterStart, entry.characters)};
    // An offset between the halves of a surrogate pair moves back to the pair's start. Plain lines
    // have no pairs, so they are not decoded for this check.
    if (!entry.plain && IsSecondHalf(LineText(line), position.column)) {
        --position.column;
    }
    return position;
}

std::vector<int> HistoryViewModel::CellStarts(const QString& text) {
    // The extra entry keeps back() valid for empty text and gives each character an end as well as
    // a start. "a\tb" yields 0, 1, 8, 9.
    std::vector<int> starts(static_cast<std::size_t>(text.size()) + 1);
    starts.back() = WalkCells(text, [&](qsizetype index, int cell) { starts[static_cast<std::size_t>(index)] = cell; });
    return starts;
}

int HistoryViewModel::CellOfPosition(Position position) const {
    position = Clamp(position);
    if (IsPlainLine(position.line)) {
        return position.column;
    }
    // The column may equal the line's length, in which case the extra last entry gives the cell
    // after the text.
    return CellStarts(LineText(position.line))[static_cast<std::size_t>(position.column)];
}

HistoryViewModel::Position HistoryViewModel::PositionAtCell(int line, double cell) const {
    line = std::clamp(line, 0, lineCount() - 1);
    const int length = LineLength(line);
    if (IsPlainLine(line)) {
        // Adding one half rounds to the nearer edge: cell 2.4 gives column 2 and cell 2.5 gives
        // column 3. The clamp is done on doubles, before the conversion, so a huge or negative
        // cell cannot overflow the int.
        return {line, static_cast<int>(std::clamp(std::floor(cell + 0.5), 0.0, static_cast<double>(length)))};
    }
    const QString text = LineText(line);
    const std::vector<int> starts = CellStarts(text);
    for (int index = 0; index < length; ++index) {
        const int width = starts[static_cast<std::size_t>(index) + 1] - starts[static_cast<std::size_t>(index)];
        // The first character whose middle lies to the right of cell wins. In "a\tb" the tab
        // covers cells 1 to 8 with its middle at 4.5, so cell 4 gives column 1 and cell 5 gives
        // column 2. The first half of a surrogate pair has no width and is passed over; the second
        // half is mapped back to the pair's start.
        if (width > 0 && cell < starts[static_cast<std::size_t>(index)] + width / 2.0) {
            return {line, CharacterStart(text, index)};
        }
    }
    return {line, length};
}

HistoryViewModel::Position HistoryViewModel::CharacterAtCell(int line, double cell) const {
    line = std::clamp(line, 0, lineCount() - 1);
    const int length = LineLength(line);
    if (IsPlainLine(line)) {
        return {line, static_cast<int>(std::clamp(std::floor(cell), 0.0, static_cast<double>(length)))};
    }
    const QString text = LineText(line);
    const std::vector<int> starts = CellStarts(text);
    for (int index = 0; index < length; ++index) {
        // Here the character's end decides, not its middle: in "a\tb" cell 5 is still inside the
        // tab and gives column 1, where PositionAtCell gives 2.
        if (cell < starts[static_cast<std::size_t>(index) + 1]) {
            return {line, CharacterStart(text, index)};
        }
    }
    return {line, length};
}

std::pair<int, int> HistoryViewModel::WordAt(Position character) const {
    character = Clamp(character);
    const QString text = LineText(character.line);
    const int length = static_cast<int>(text.size());
    if (length == 0) {
        return {0, 0};
    }
    // The end of a line has no character of its own, so the last one is used. In "foo  bar" column
    // 8 gives {5, 8}, the word "bar", while column 3 gives {3, 5}, the two spaces.
    const int column = CharacterStart(text, std::min(character.column, length - 1));
    const CharacterClass kind = ClassOf(text[column]);
    // Other characters are not gathered into runs: in "--" each dash is a unit, though a surrogate
    // pair is still kept whole.
    if (kind == CharacterClass::Other) {
        const bool pair = column + 1 < length && IsSecondHalf(text, column + 1);
        return {column, column + (pair ? 2 : 1)};
    }
    int first = column;
    while (first > 0 && ClassOf(text[first - 1]) == kind) {
        --first;
    }
    int last = column + 1;
    while (last < length && ClassOf(text[last]) == kind) {
        ++last;
    }
    return {first, last};
}

QString HistoryViewModel::SelectedText() const {
    return Text(SelectionStart(), SelectionEnd());
}

void HistoryViewModel::SetCaret(Position position, bool keepAnchor) {
    caret_ = Clamp(position);
    if (!keepAnchor) {
        anchor_ = caret_;
    }
    // Any caret placement that goes through here ends a run of vertical moves, so the next one
    // measures its cell afresh.
    verticalCell_ = -1;
}

void HistoryViewModel::Select(Position anchor, Position caret) {
    anchor_ = Clamp(anchor);
    caret_ = Clamp(caret);
    verticalCell_ = -1;
}

void HistoryViewModel::SelectAll() {
    Select({0, 0}, EndPosition());
}

void HistoryViewModel::SelectWordAt(Position character) {
    // The line is needed below as well as in WordAt, so the position is clamped before both uses.
    character = Clamp(character);
    const auto [first, last] = WordAt(character);
    Select({character.line, first}, {character.line, last});
}

void HistoryViewModel::SelectLine(int line) {
    line = std::clamp(line, 0, lineCount() - 1);
    // Ending at column 0 of the next line takes the break into the selection. The last line has no
    // break, so its selection ends at its length.
    const Position end = line + 1 < lineCount() ? Position{line + 1, 0} : Position{line, LineLength(line)};
    Select({line, 0}, end);
}

// Expects a position already inside the text. Crossing a line break counts as one step, and at the
// start of the text the position stays as it is.
HistoryViewModel::Position HistoryViewModel::StepLeft(Position position) const {
    if (position.column == 0) {
        return position.line > 0 ? Position{position.line - 1, LineLength(position.line - 1)} : position;
    }
    --position.column;
    if (!IsPlainLine(position.line)) {
        position.column = CharacterStart(LineText(position.line), position.column);
    }
    return position;
}

HistoryViewModel::Position HistoryViewModel::StepRight(Position position) const {
    if (position.column >= LineLength(position.line)) {
        return position.line + 1 < lineCount() ? Position{position.line + 1, 0} : position;
    }
    ++position.column;
    // If the step lands between the halves of a surrogate pair, a second one passes the pair, so
    // the caret does not stop inside it.
    if (!IsPlainLine(position.line) && IsSecondHalf(LineText(position.line), position.column)) {
        ++position.column;
    }
    return position;
}

void HistoryViewModel::MoveCaret(Move move, int count, bool keepAnchor) {
    Position target = caret_;
    // Left or Right without keepAnchor drops an existing selection by moving to its near edge.
    // That takes the place of stepping, so count is not used then.
    const bool collapse = HasSelection() && !keepAnchor;
    switch (move) {
    case Move::Left:
        if (collapse) {
            target = SelectionStart();
        } else {
            for (int step = 0; step < count; ++step) {
                target = StepLeft(target);
            }
        }
        break;
    case Move::Right:
        if (collapse) {
            target = SelectionEnd();
        } else {
            for (int step = 0; step < count; ++step) {
                target = StepRight(target);
            }
        }
        break;
    case Move::Up:
    case Move::Down: {
        // The remembered cell is used while vertical moves follow one another. From cell 10, Down
        // onto a plain line of 3 characters puts the caret at column 3, and Down again onto a long
        // plain line returns it to column 10.
        const int cell = verticalCell_ >= 0 ? verticalCell_ : CellOfPosition(caret_);
        const int line = move == Move::Up ? caret_.line - count : caret_.line + count;
        // The line may be outside the text here; PositionAtCell clamps it to the first or last
        // line.
        target = PositionAtCell(line, cell);
        caret_ = target;
        if (!keepAnchor) {
            anchor_ = caret_;
        }
        // Set the cell and return without SetCaret, which would forget it again.
        verticalCell_ = cell;
        return;
    }
    case Move::LineStart:
        target.column = 0;
        break;
    case Move::LineEnd:
        target.column = LineLength(target.line);
        break;
    case Move::TextStart:
        target = {0, 0};
        break;
    case Move::TextEnd:
        target = EndPosition();
        break;
    }
    SetCaret(target, keepAnchor);
}
