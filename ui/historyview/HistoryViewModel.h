#pragma once

#include <QString>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the history view shows and where its caret and selection are, without
// any painting: the history bytes, an index of their lines, and the mapping
// between places in the text, character cells on the screen and character
// offsets in the whole text.
//
// Lines break as a text edit breaks them: CR LF is one break, and so is
// a lone CR or a lone LF, also when the CR and the LF came in two appends.
// Each line is decoded on its own with the locale's decoding; no break falls
// inside a multi-byte sequence, so that is what decoding the whole text gives.
//
// On screen every character takes one cell, except a tab (to the next stop of
// TabCells cells) and the second half of a surrogate pair (no cell of its own).
class HistoryViewModel {
public:
    // A place between characters: a line and a character (UTF-16 unit) index
    // into its decoded text, at most the line's length.
    struct Position {
        int line = 0;
        int column = 0;
        auto operator<=>(const Position&) const = default;
    };

    enum class Move { Left, Right, Up, Down, LineStart, LineEnd, TextStart, TextEnd };

    static constexpr int TabCells = 8;
    // Far above the 200,000 characters the history holds; bounds the memory
    // and keeps every offset an int should a caller pass more.
    static constexpr std::int32_t MaximumBytes = 64 * 1024 * 1024;

    HistoryViewModel();

    // Shows text instead of what was shown. The selection stays when both its
    // ends are still inside the new text and it selects the same text there;
    // otherwise it goes and the caret is kept inside the new text.
    void Replace(std::string_view text);
    // Adds bytes at the end; costs what the new bytes and the line they
    // continue cost. A caret at the end without a selection stays at the end.
    void Append(std::string_view tail);

    std::string_view bytes() const { return bytes_; }
    int lineCount() const { return static_cast<int>(lines_.size()); }
    std::string_view LineBytes(int line) const;
    QString LineText(int line) const;
    // Characters of the line's decoded text, its break not counted.
    int LineLength(int line) const { return lines_[static_cast<std::size_t>(line)].characters; }
    int LineCells(int line) const { return lines_[static_cast<std::size_t>(line)].cells; }
    // Only printable ASCII: each byte is one character in one cell.
    bool IsPlainLine(int line) const { return lines_[static_cast<std::size_t>(line)].plain; }
    // The widest line's cells. It may exceed the truth by the few cells of a
    // multi-byte sequence that an append completed; never falls short.
    int longestLineCells() const { return longestLineCells_; }
    // Characters of the whole text with each line break one character.
    int characterCount() const;

    // The text between two places, lines joined by '\n'.
    QString Text(Position from, Position to) const;

    Position Clamp(Position position) const;
    Position EndPosition() const;
    bool Contains(Position position) const;
    int CharacterOffset(Position position) const;
    Position PositionAtOffset(int offset) const;

    // Where each character of a decoded line starts, in cells; one more entry
    // than characters, the last the cells of the whole line.
    static std::vector<int> CellStarts(const QString& text);
    // The cell where the character at position starts.
    int CellOfPosition(Position position) const;
    // The place between characters nearest to cell on line.
    Position PositionAtCell(int line, double cell) const;
    // The character whose cell holds cell on line (its column); the line's
    // length when cell lies beyond its last character.
    Position CharacterAtCell(int line, double cell) const;
    // The run of word characters, of spaces, or the one other character at
    // column of line, as [first column, last column + 1).
    std::pair<int, int> WordAt(Position character) const;

    Position caret() const { return caret_; }
    Position anchor() const { return anchor_; }
    bool HasSelection() const { return caret_ != anchor_; }
    Position SelectionStart() const { return std::min(caret_, anchor_); }
    Position SelectionEnd() const { return std::max(caret_, anchor_); }
    QString SelectedText() const;

    // Moves the caret; the anchor stays when keepAnchor, else follows it.
    void SetCaret(Position position, bool keepAnchor);
    void Select(Position anchor, Position caret);
    void SelectAll();
    void SelectWordAt(Position character);
    // The line and its break, as a triple click selects it.
    void SelectLine(int line);
    // Moves the caret count lines or one step. Up and down keep the cell the
    // caret started from across lines too short for it.
    void MoveCaret(Move move, int count, bool keepAnchor);

private:
    struct Line {
        std::int32_t start = 0;
        std::int32_t end = 0;             // before the line break
        std::int32_t characterStart = 0;  // offset of the first character in the whole text
        std::int32_t characters = 0;
        std::int32_t cells = 0;
        bool plain = true;
    };

    void IndexFrom(std::int32_t start, std::int32_t characterStart);
    void AddLine(std::int32_t start, std::int32_t end, bool plain, std::int32_t characterStart);
    const Line& LineAt(int line) const { return lines_[static_cast<std::size_t>(line)]; }
    Position StepLeft(Position position) const;
    Position StepRight(Position position) const;

    std::string bytes_;
    std::vector<Line> lines_;
    int longestLineCells_ = 0;
    Position caret_;
    Position anchor_;
    // The cell up and down keep; negative when the next vertical move starts
    // from the caret's own cell.
    int verticalCell_ = -1;
};
