/*
 * Checks the history's text model without a widget: bytes go in through Replace and Append, and
 * lines, offsets, cells, selections and caret places are read back. ShownText gives the expected
 * text for a whole run of bytes, and a model filled by one Replace serves as the yardstick for one
 * filled piece by piece. Places are line and column pairs, with columns counted in UTF-16 units,
 * so a surrogate pair takes two. Most tests walk a table of cases; the caret test runs its table
 * on one model, so there the order of the rows matters.
 */
#include "ShownText.h"
#include "ui/historyview/HistoryViewModel.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <ostream>
#include <random>
#include <string>
#include <vector>

// Found by argument-dependent lookup, so it lives beside the type.
static void PrintTo(const HistoryViewModel::Position& position, std::ostream* out) {
    *out << "(" << position.line << ", " << position.column << ")";
}

namespace {

using Move = HistoryViewModel::Move;
using Position = HistoryViewModel::Position;

// Even an empty model yields one line, the empty one, so the list has one entry more than the text
// has line breaks.
QStringList Lines(const HistoryViewModel& model) {
    QStringList lines;
    for (int line = 0; line < model.lineCount(); ++line) {
        lines << model.LineText(line);
    }
    return lines;
}

// Fills the model by a single Replace, so nothing in its index comes from an append. That makes it
// usable as the reference for a model built in pieces.
HistoryViewModel ModelOf(const std::string& text) {
    HistoryViewModel model;
    model.Replace(text);
    return model;
}

// A CR at the end of a piece breaks the line at once, yet an LF that opens the next piece belongs
// to the same break: "a\r" then "\nb" is two lines, while "a\r" then "\r\nb" is three. A UTF-8
// sequence cut by the boundary must likewise come out whole, and one that is never completed shows
// U+FFFD.
TEST(HistoryViewModel, LinesBreakAsTheOldPaneBrokeThemAcrossAppends) {
    const struct {
        std::vector<std::string> pieces;  // the first replaces, the others append
        QStringList lines;
    } cases[] = {
        {{""}, {""}},
        {{"a\r\nb"}, {"a", "b"}},
        {{"a\nb\rc\r\n"}, {"a", "b", "c", ""}},
        {{"a\r", "\nb"}, {"a", "b"}},
        {{"a\r", "\r\nb"}, {"a", "", "b"}},
        {{"a\r", "b"}, {"a", "b"}},
        {{"a\n", "\nb"}, {"a", "", "b"}},
        {{"a", "\r", "\n", "\r", "\n"}, {"a", "", ""}},
        {{"x\xC3", "\xBC"}, {QStringLiteral("x\u00FC")}},
        {{"\xE2\x82", "\xAC!"}, {QStringLiteral("\u20AC!")}},
        {{"\xC3", "A"}, {QStringLiteral("\uFFFDA")}},
        {{"\xF0\x9F", "\x98\x80\r", "\n"}, {QString::fromUtf8("\xF0\x9F\x98\x80"), ""}},
    };
    for (const auto& c : cases) {
        HistoryViewModel model;
        // Joined before it reaches ShownText, so the expected value knows nothing of where the
        // pieces were cut.
        std::string whole;
        for (std::size_t index = 0; index < c.pieces.size(); ++index) {
            whole += c.pieces[index];
            if (index == 0) {
                model.Replace(c.pieces[index]);
            } else {
                model.Append(c.pieces[index]);
            }
        }
        EXPECT_EQ(Lines(model), c.lines) << whole;
        // Characters are counted as shown, with one for a line break: "a\r\nb" has four bytes but
        // three characters.
        EXPECT_EQ(model.characterCount(), ShownText(whole).size()) << whole;
        // The bytes stay as they came; CR LF is not rewritten to the single newline that the shown
        // text has.
        EXPECT_EQ(model.bytes(), whole);
    }
}

TEST(HistoryViewModel, AnySplitOfAnyBytesIndexesAsTheWholeText) {
    // Bytes chosen to make line breaks, tabs and UTF-8 sequences, whole, cut
    // and invalid, meet the boundaries between appends.
    const unsigned char alphabet[] = {'a',  ' ',  '\t', '\r', '\n', 0xC3, 0xBC, 0x80,
                                      0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0xFF};
    // The fixed seed, used without a library distribution, gives the same rounds on each run, so
    // the round number in a failure message is enough to find the case again.
    std::mt19937 random(20240611);
    for (int round = 0; round < 400; ++round) {
        std::string text;
        HistoryViewModel model;
        // Zero to eleven pieces. With none the model is never filled and must still match the
        // empty text.
        const int pieces = static_cast<int>(random() % 12);
        for (int piece = 0; piece < pieces; ++piece) {
            std::string tail;
            // Zero to five bytes: empty appends occur, and the longest UTF-8 sequence of four
            // bytes can arrive whole or cut.
            const int length = static_cast<int>(random() % 6);
            for (int i = 0; i < length; ++i) {
                tail += static_cast<char>(alphabet[random() % sizeof alphabet]);
            }
            text += tail;
            // About one piece in eight comes as a Replace with the whole text so far, so appends
            // also continue an index that Replace built, and Replace meets one that appends built.
            if (random() % 8 == 0) {
                model.Replace(text);
            } else {
                model.Append(tail);
            }
        }
        const QString expected = ShownText(text);
        ASSERT_EQ(Lines(model).join(QLatin1Char('\n')), expected) << "round " << round;
        ASSERT_EQ(model.Text({}, model.EndPosition()), expected) << "round " << round;
        ASSERT_EQ(model.characterCount(), expected.size()) << "round " << round;

        // The lines that appends indexed measure as a fresh index of the whole.
        const HistoryViewModel whole = ModelOf(text);
        // Checked first, because the loop below asks both models for the same line numbers.
        ASSERT_EQ(model.lineCount(), whole.lineCount());
        for (int line = 0; line < model.lineCount(); ++line) {
            ASSERT_EQ(model.LineLength(line), whole.LineLength(line)) << "round " << round << " line " << line;
            ASSERT_EQ(model.LineCells(line), whole.LineCells(line)) << "round " << round << " line " << line;
        }
        // Not an equality: a sequence that is still cut can show as two characters and shrink to
        // one when its last byte comes, and the widest line measured on the way may be remembered.
        // Too wide is accepted, too narrow is not.
        ASSERT_GE(model.longestLineCells(), whole.longestLineCells());

        // The end of the text is a place too, hence <=; the test inside then has to check the
        // bound before it reads expected[offset].
        for (int offset = 0; offset <= expected.size(); ++offset) {
            if (offset < expected.size() && expected[offset].isLowSurrogate()) {
                continue;  // inside a pair: no place of its own
            }
            ASSERT_EQ(model.CharacterOffset(model.PositionAtOffset(offset)), offset) << "round " << round;
        }
    }
}

// PositionAtCell finds the nearest boundary between characters, CharacterAtCell the character that
// covers the cell. At cell 2.6 of "abcdef" the nearest boundary is 3, but the character is still
// 2. For "a\tb" the tab's middle is at cell 4.5, so cell 3 goes to its left edge and cell 5 to its
// right.
TEST(HistoryViewModel, CellsMapToPlacesAndBack) {
    const struct {
        std::string line;
        // Fractional, as a mouse may stand anywhere within a cell; values before the line or past
        // its end are allowed and go to its first or last place.
        double cell;
        int nearestPlace;    // PositionAtCell
        int characterUnder;  // CharacterAtCell
    } cases[] = {
        {"abcdef", 2.4, 2, 2},
        {"abcdef", 2.6, 3, 2},
        {"abcdef", -3, 0, 0},
        {"abcdef", 99, 6, 6},
        // The tab fills cells 1 to 7; 'b' sits in cell 8.
        {"a\tb", 3, 1, 1},
        {"a\tb", 5, 2, 1},
        {"a\tb", 8.2, 2, 2},
        {"a\tb", 8.6, 3, 2},
        {"\xC3\xBC\xE2\x82\xAC"
         "x",
         1.6, 2, 1},
        {"\xC3\xBC\xE2\x82\xAC"
         "x",
         2.2, 2, 2},
        // A surrogate pair takes one cell and is never split.
        {"\xF0\x9F\x98\x80x", 0.4, 0, 0},
        {"\xF0\x9F\x98\x80x", 0.6, 2, 0},
        {"\xF0\x9F\x98\x80x", 1.2, 2, 2},
        {"\xF0\x9F\x98\x80x", 1.6, 3, 2},
        // Control characters take a cell each.
        {std::string("a\x01\x7F"
                     "b",
                     4),
         3.2, 3, 3},
    };
    for (const auto& c : cases) {
        const HistoryViewModel model = ModelOf(c.line);
        const Position place = model.PositionAtCell(0, c.cell);
        EXPECT_EQ(place, (Position{0, c.nearestPlace})) << c.line << " at " << c.cell;
        EXPECT_EQ(model.CharacterAtCell(0, c.cell), (Position{0, c.characterUnder})) << c.line << " at " << c.cell;
        // And back: the place's cell is where the mouse would find it again.
        EXPECT_EQ(model.PositionAtCell(0, model.CellOfPosition(place)), place) << c.line;
    }
    // Tab stops lie eight cells apart and count from the start of each line. In the first line the
    // tab after 'a' fills seven cells, in the second it fills eight; both lines come to nine cells
    // with their last letter.
    const HistoryViewModel tab = ModelOf("a\tb\r\n\tc");
    EXPECT_EQ(tab.CellOfPosition({0, 2}), 8);
    EXPECT_EQ(tab.LineCells(0), 9);
    EXPECT_EQ(tab.LineCells(1), 9);
    EXPECT_EQ(tab.longestLineCells(), 9);
}

TEST(HistoryViewModel, WordsAndLinesForDoubleAndTripleClicks) {
    // A hex line of the history and a line of plain text.
    const HistoryViewModel model = ModelOf("41 42 5F  : AB_c.d w\xC3\xB6rld\r\nnext\r\n");
    const QString line = model.LineText(0);
    const struct {
        int column;
        QString word;
    } cases[] = {
        {0, "41"},
        {1, "41"},
        {2, " "},
        {6, "5F"},
        {8, "  "},
        {9, "  "},
        {10, ":"},
        {12, "AB_c"},
        {15, "AB_c"},
        {16, "."},
        {17, "d"},
        {20, QStringLiteral("w\u00F6rld")},
        // Past the end: the last word.
        {99, QStringLiteral("w\u00F6rld")},
    };
    for (const auto& c : cases) {
        // The range is half open: for "AB_c" it is 12 to 16, so the difference is the length.
        // Letters, digits and underscores form one kind of run, blanks another, and punctuation
        // stands apart from both.
        const auto [first, last] = model.WordAt({0, c.column});
        EXPECT_EQ(line.mid(first, last - first), c.word) << "column " << c.column;
    }
    EXPECT_EQ(model.WordAt({2, 0}), (std::pair<int, int>{0, 0}));

    HistoryViewModel selecting = ModelOf("41 42 5F  : AB_c.d w\xC3\xB6rld\r\nnext\r\n");
    selecting.SelectWordAt({0, 14});
    EXPECT_EQ(selecting.SelectedText(), QStringLiteral("AB_c"));
    // The caret goes to the end of the word, 12 + 4, not to the column that was clicked.
    EXPECT_EQ(selecting.caret(), (Position{0, 16}));
    selecting.SelectLine(1);
    // Selecting a line takes its break along, so the text ends with a newline.
    EXPECT_EQ(selecting.SelectedText(), QStringLiteral("next\n"));
    // Clamped to the last line, which has neither characters nor a break to select.
    selecting.SelectLine(99);
    EXPECT_FALSE(selecting.HasSelection());  // the empty last line
}

TEST(HistoryViewModel, SelectedTextJoinsLinesWithNewlines) {
    HistoryViewModel model = ModelOf("one\r\ntwo\rthree\nfour");
    model.Select({0, 1}, {3, 2});
    EXPECT_EQ(model.SelectedText(), QStringLiteral("ne\ntwo\nthree\nfo"));
    // The same two places with anchor and caret exchanged: the text and SelectionStart go by order
    // in the text, not by which end was set first.
    model.Select({3, 2}, {0, 1});
    EXPECT_EQ(model.SelectedText(), QStringLiteral("ne\ntwo\nthree\nfo"));
    EXPECT_EQ(model.SelectionStart(), (Position{0, 1}));
    // From the end of "two" to the start of "three" there is only the break, and that alone is a
    // selection.
    model.Select({1, 3}, {2, 0});
    EXPECT_EQ(model.SelectedText(), QStringLiteral("\n"));
    model.SelectAll();
    EXPECT_EQ(model.SelectedText(), QStringLiteral("one\ntwo\nthree\nfour"));
    EXPECT_EQ(model.CharacterOffset(model.caret()), model.characterCount());
}

// What decides is whether the same text stands at the same places after Replace. In the third case
// "bc\nde" was selected, but the places now hold "ef\ngh", so the selection goes. The caret stays
// at its place if that still exists and is clamped otherwise: {1, 3} becomes {0, 2} in "ab".
TEST(HistoryViewModel, ReplaceKeepsTheSelectionOnlyWhereItsTextStillIs) {
    const struct {
        std::string before;
        Position anchor;
        Position caret;
        std::string after;
        bool kept;
        Position caretAfter;
    } cases[] = {
        {"abc\r\ndef\r\n", {0, 1}, {1, 2}, "abc\r\ndef\r\n", true, {1, 2}},
        {"abc\r\ndef\r\n", {0, 1}, {1, 2}, "abc\r\ndef\r\nghi\r\n", true, {1, 2}},
        // The oldest lines went: other text now stands there.
        {"abc\r\ndef\r\n", {0, 1}, {1, 2}, "def\r\nghi\r\n", false, {1, 2}},
        // The selection reaches beyond the new end.
        {"abc\r\ndef\r\n", {1, 0}, {2, 0}, "abc\r\n", false, {1, 0}},
        {"abc\r\ndef\r\n", {0, 0}, {1, 3}, "ab", false, {0, 2}},
        {"abc\r\ndef\r\n", {0, 1}, {0, 2}, "", false, {0, 0}},
    };
    for (const auto& c : cases) {
        HistoryViewModel model = ModelOf(c.before);
        model.Select(c.anchor, c.caret);
        // Taken before Replace, since afterwards the places could name other text.
        const QString selected = model.SelectedText();
        model.Replace(c.after);
        EXPECT_EQ(model.HasSelection(), c.kept) << c.before << " -> " << c.after;
        if (c.kept) {
            EXPECT_EQ(model.SelectedText(), selected);
        }
        EXPECT_EQ(model.caret(), c.caretAfter) << c.before << " -> " << c.after;
    }
}

TEST(HistoryViewModel, AppendKeepsTheSelectionAndTheCaretInsideTheText) {
    HistoryViewModel model = ModelOf("abc\r\nde");
    // The selection ends exactly where the text ends. The appended 'f' lands right behind it on
    // the same line and must not be drawn into it.
    model.Select({0, 1}, {1, 2});
    model.Append("f\r\nmore\r\n");
    EXPECT_EQ(model.SelectedText(), QStringLiteral("bc\nde"));

    // A caret at the end, nothing selected, stays at the end.
    HistoryViewModel atEnd = ModelOf("abc\r\n");
    atEnd.MoveCaret(Move::TextEnd, 1, false);
    atEnd.Append("def\r\ng");
    EXPECT_EQ(atEnd.caret(), (Position{2, 1}));
    EXPECT_FALSE(atEnd.HasSelection());

    // Two bytes of a sequence show as two characters until the third comes.
    HistoryViewModel split = ModelOf("\xE2\x82");
    // Column 2 is the end of the line for now. Once the third byte has come the line holds one
    // character, so the caret has to come back to column 1.
    split.SetCaret({0, 2}, false);
    split.Append("\xAC");
    EXPECT_EQ(split.LineText(0), QStringLiteral("\u20AC"));
    EXPECT_EQ(split.caret(), (Position{0, 1}));
}

TEST(HistoryViewModel, CaretMovesByCharacterLineAndText) {
    HistoryViewModel model = ModelOf("abcdef\r\nab\r\nabcdef\r\n\xF0\x9F\x98\x80z");
    // Each row starts from the caret, the anchor and the remembered cell that the row before left
    // behind, so a row cannot be moved or taken out alone.
    const struct {
        Move move;
        int count;
        // True leaves the anchor where it is and so extends the selection, as Shift does; false
        // brings the anchor to the caret.
        bool keepAnchor;
        Position caret;
        Position anchor;
    } steps[] = {
        {Move::LineEnd, 1, false, {0, 6}, {0, 6}},
        {Move::Left, 1, false, {0, 5}, {0, 5}},
        // Down through a short line keeps the cell it started from.
        {Move::Down, 1, false, {1, 2}, {1, 2}},
        {Move::Down, 1, false, {2, 5}, {2, 5}},
        {Move::Up, 2, false, {0, 5}, {0, 5}},
        {Move::Up, 1, false, {0, 5}, {0, 5}},
        {Move::Right, 1, false, {0, 6}, {0, 6}},
        {Move::Right, 1, false, {1, 0}, {1, 0}},
        {Move::Left, 1, false, {0, 6}, {0, 6}},
        {Move::Down, 9, false, {3, 3}, {3, 3}},
        // The surrogate pair is one step.
        {Move::LineStart, 1, false, {3, 0}, {3, 0}},
        {Move::Right, 1, false, {3, 2}, {3, 2}},
        {Move::Left, 1, false, {3, 0}, {3, 0}},
        {Move::Right, 2, true, {3, 3}, {3, 0}},
        // Without Shift a selection collapses to the side moved to.
        {Move::Left, 1, false, {3, 0}, {3, 0}},
        {Move::Up, 1, true, {2, 0}, {3, 0}},
        {Move::Right, 1, false, {3, 0}, {3, 0}},
        {Move::TextStart, 1, true, {0, 0}, {3, 0}},
        {Move::TextEnd, 1, false, {3, 3}, {3, 3}},
    };
    int index = 0;
    for (const auto& step : steps) {
        model.MoveCaret(step.move, step.count, step.keepAnchor);
        EXPECT_EQ(model.caret(), step.caret) << "step " << index;
        EXPECT_EQ(model.anchor(), step.anchor) << "step " << index;
        ++index;
    }
}

TEST(HistoryViewModel, PlacesOutsideTheTextAreClamped) {
    HistoryViewModel model = ModelOf("abc\r\nde");
    model.SetCaret({99, 99}, false);
    EXPECT_EQ(model.caret(), (Position{1, 2}));
    model.SetCaret({-1, -5}, false);
    EXPECT_EQ(model.caret(), (Position{0, 0}));
    model.SetCaret({0, 99}, false);
    EXPECT_EQ(model.caret(), (Position{0, 3}));
    EXPECT_EQ(model.PositionAtCell(-3, 1), (Position{0, 1}));
    EXPECT_EQ(model.PositionAtCell(99, 1), (Position{1, 1}));
    EXPECT_EQ(model.PositionAtOffset(-5), (Position{0, 0}));
    EXPECT_EQ(model.PositionAtOffset(1000), (Position{1, 2}));
    // Offset 3 is the end of "abc" and 4 the start of the next line, because CR LF counts as one
    // character.
    EXPECT_EQ(model.PositionAtOffset(3), (Position{0, 3}));
    EXPECT_EQ(model.PositionAtOffset(4), (Position{1, 0}));
    // Text clamps both places and puts them in order: {1, 99} becomes {1, 2} and {-4, 1} becomes
    // {0, 1}.
    EXPECT_EQ(model.Text({1, 99}, {-4, 1}), QStringLiteral("bc\nde"));
    // Contains does not clamp. The end of a line is a place within the text, one column further is
    // not.
    EXPECT_FALSE(model.Contains({0, 4}));
    EXPECT_FALSE(model.Contains({2, 0}));
    EXPECT_TRUE(model.Contains({1, 2}));

    // An offset inside a surrogate pair means the character it is part of.
    const HistoryViewModel pair = ModelOf("x\xF0\x9F\x98\x80");
    EXPECT_EQ(pair.PositionAtOffset(2), (Position{0, 1}));
    EXPECT_EQ(pair.PositionAtOffset(3), (Position{0, 3}));
}

}  // namespace
