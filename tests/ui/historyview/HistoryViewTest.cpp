// Mouse events go through the window system's path, as a real mouse's do:
// double clicks and context menu requests come from Qt itself.
#define QTEST_QPA_MOUSE_HANDLING

#include "ModalDialogs.h"
#include "ShownText.h"
#include "WaitFor.h"
#include "ui/historyview/HistoryView.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Change = HistoryPane::Change;
using Position = HistoryViewModel::Position;

// Reads the model, so text given to SetText shows up here only after an update has applied it.
QString ViewText(const HistoryView& view) {
    return view.model().Text({}, view.model().EndPosition());
}

// "line 007"
std::string LineName(int line, const char* word = "line") {
    // Adding 1000 and dropping the first digit pads to three places: 7 gives "1007", then "007".
    // This holds for 0 to 999; beyond that the names repeat.
    return word + std::string(" ") + std::to_string(1000 + line).substr(1);
}

// "line 000" to "line <count - 1>", each ended by CR LF.
std::string Lines(int count, const char* word = "line") {
    // With the four-letter words used here a line is ten bytes, 4 + 1 + 3 + 2, which one test
    // relies on to find a line's bytes. The model counts one line more than count, the empty one
    // after the last break.
    std::string text;
    for (int line = 0; line < count; ++line) {
        text += LineName(line, word) + "\r\n";
    }
    return text;
}

// The ampersand marks the menu mnemonic and is not part of what the user reads.
QString ActionText(const QAction* action) {
    return action->text().remove(QLatin1Char('&'));
}

// Counts the paint events that reach the object it is installed on. Filters see only that object's
// events, so it goes on the viewport to count text repaints and on the scroll bar to count the
// bar's.
class PaintCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++count;
        }
        // False passes the event on, so the widget still paints as it would without the counter.
        return false;
    }
};

// A view in a window of its own between two edits, for the focus.
class HistoryViewTest : public testing::Test {
protected:
    // The window owns the three widgets and the layout through their parent, so the plain pointers
    // need no deletion. Qt's default Tab order follows the order of creation, which is why the
    // view is made between the two edits.
    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        previous = new QLineEdit(&window);
        view = new HistoryView(&window);
        next = new QLineEdit(&window);
        layout->addWidget(previous);
        layout->addWidget(view);
        layout->addWidget(next);
        window.resize(400, 300);
        window.show();
        // Focus takes effect in an active window only. Without this wait the tests of Tab, the
        // caret and the selection colour would depend on how fast the window system is.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        view->setFocus();
    }

    // Shows text as the history does: the text, then a scroll to its end.
    void Show(const std::string& text, Change change = Change::Replaced) {
        // SetText only notes the text and Flush applies it without waiting for the event loop. The
        // scroll to the end is requested even when the view is held; a held view must stay where
        // it is regardless, and the tests of the hold depend on that.
        view->SetText(text, change);
        view->ScrollToEnd();
        view->Flush();
        // Scroll bars come and go in a queued call.
        QApplication::processEvents();
    }

    // The bar counts in lines: its value is the first line shown and its page step the number of
    // lines in a page, so tests compare both with line numbers directly.
    QScrollBar* bar() const { return view->verticalScrollBar(); }
    bool AtEnd() const { return bar()->value() == bar()->maximum(); }

    // A point inside the cell of a place, just right of its left edge, so
    // that the place is the nearest to it.
    QPoint PointOf(Position position) const {
        // The rectangle is in viewport coordinates and moves with scrolling, so the line must be
        // in sight when the point is taken and the point used before the view scrolls.
        const QRect cell = view->CharacterRect(position);
        return {cell.left() + 1, cell.center().y()};
    }

    void Wheel(int angle, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        const QPoint point = view->viewport()->rect().center();
        // A positive angle turns the wheel away from the user and scrolls up; 120 is one notch of
        // an ordinary wheel. The pixel delta is left empty, so the view has the angle alone to go
        // by.
        QWheelEvent wheel(point, view->viewport()->mapToGlobal(point), QPoint(), QPoint(0, angle), Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        // Sent, not posted: the view has handled the wheel by the time this returns.
        QApplication::sendEvent(view->viewport(), &wheel);
    }

    QWidget window;
    QLineEdit* previous = nullptr;
    HistoryView* view = nullptr;
    QLineEdit* next = nullptr;
};

TEST_F(HistoryViewTest, AThousandSetTextsInOneTurnAreOneUpdateAndOneRepaint) {
    // The scroll bar is there already: its coming would repaint too.
    Show(Lines(100));
    // Installed after the first Show, and set to zero only once pending layout and painting are
    // done, so that the count belongs to the calls below.
    PaintCounter paints;
    view->viewport()->installEventFilter(&paints);
    // What showing it still had to lay out and paint is done now, at once.
    QCoreApplication::sendPostedEvents();
    view->viewport()->repaint();
    paints.count = 0;
    const int before = view->appliedUpdates();

    std::string text;
    view->SetText(text, Change::Replaced);
    for (int record = 0; record < 1000; ++record) {
        text += "record " + std::to_string(record) + "\r\n";
        // Appended still passes the whole text, not the new part; it tells the view that the
        // former text is the beginning of this one.
        view->SetText(text, Change::Appended);
        view->ScrollToEnd();
    }
    // Nothing is applied or drawn for each call.
    EXPECT_EQ(view->appliedUpdates(), before);
    // The loop above never returns to the event loop, so neither an update nor a paint may have
    // happened yet.
    EXPECT_EQ(paints.count, 0);
    ASSERT_TRUE(WaitFor([&] { return paints.count > 0; }));
    // Only an update paints the view, and none is on its way.
    EXPECT_FALSE(view->isUpdatePending());
    // One update for 1001 calls of SetText and 1000 of ScrollToEnd.
    EXPECT_EQ(view->appliedUpdates(), before + 1);
    EXPECT_EQ(paints.count, 1);
    EXPECT_EQ(ViewText(*view), ShownText(text));
    // A thousand records, each ended by a break, and the empty line after the last.
    EXPECT_EQ(view->model().lineCount(), 1001);
    EXPECT_TRUE(AtEnd());
    // The range is the number of lines less those that fit the window, far fewer than a hundred at
    // its height of 300.
    EXPECT_GT(bar()->maximum(), 900);
    view->viewport()->removeEventFilter(&paints);
}

// Text that keeps coming moves the scroll bar's range at every update; once
// the text is long the slider keeps its size and its place at the end, and
// the bar is not painted again until it shows something else.
TEST_F(HistoryViewTest, TheScrollBarIsPaintedAgainOnlyWhenItsSliderMoves) {
    std::string text = Lines(2000);
    Show(text);
    PaintCounter paints;
    bar()->installEventFilter(&paints);
    // Settles what the first Show left to be done, so that the bar's own first painting is not
    // counted.
    QCoreApplication::sendPostedEvents();
    bar()->repaint();
    paints.count = 0;
    for (int update = 0; update < 10; ++update) {
        text += LineName(update, "more") + "\r\n";
        // Show also handles events, so a repaint requested by one of the ten updates has its
        // chance to arrive and be counted.
        Show(text, Change::Appended);
    }
    EXPECT_TRUE(AtEnd());
    EXPECT_EQ(paints.count, 0);

    // A short text again: the slider grows, and the bar shows it.
    Show(Lines(20));
    // Also proves that the counter works; without it the zero above could come from a filter that
    // sees nothing.
    ASSERT_TRUE(WaitFor([&] { return paints.count > 0; }));
    bar()->removeEventFilter(&paints);
}

TEST_F(HistoryViewTest, ShowsExactlyTheTextSetLastWhateverCameBetweenUpdates) {
    // Bytes that put line breaks and UTF-8 sequences on the boundaries
    // between calls and between updates.
    const unsigned char alphabet[] = {'a', '\r', '\n', 0xC3, 0xBC, 0x80, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0xFF};
    // A fixed seed repeats the same rounds on each run, so a failing round can be run again.
    std::mt19937 random(7);
    for (int round = 0; round < 100; ++round) {
        std::string text;
        view->SetText(text, Change::Replaced);
        const int pieces = static_cast<int>(random() % 12);
        for (int piece = 0; piece < pieces; ++piece) {
            // A separate copy is handed to the view and spoiled afterwards, while text keeps what
            // the view should show.
            std::string buffer = text;
            const int length = static_cast<int>(random() % 5);
            for (int i = 0; i < length; ++i) {
                buffer += static_cast<char>(alphabet[random() % sizeof alphabet]);
            }
            text = buffer;
            // Both kinds of change are true here, since the new text extends the old one. Mixing
            // them must not alter the result, even if several calls of either kind fall into one
            // update.
            view->SetText(buffer, random() % 8 == 0 ? Change::Replaced : Change::Appended);
            view->ScrollToEnd();
            // The view keeps its own copy: the caller's buffer may change.
            buffer.assign(buffer.size(), '#');
            // In about one step of four the pending update may run; in the others the calls pile
            // up, so updates cover differing numbers of pieces.
            if (random() % 4 == 0) {
                QApplication::processEvents();
            }
        }
        // The last calls may still be waiting for their update, so the text is polled until it
        // agrees.
        ASSERT_TRUE(WaitFor([&] { return ViewText(*view) == ShownText(text); }, 2000)) << "round " << round;
    }
}

TEST_F(HistoryViewTest, AClearShowsNothing) {
    Show(Lines(300));
    view->SetText("", Change::Replaced);
    // Waits for the view's own update instead of calling Flush, so the clear is seen to arrive
    // without help.
    ASSERT_TRUE(WaitFor([&] { return view->model().bytes().empty(); }));
    // An empty text is still one empty line, the one the caret stands on.
    EXPECT_EQ(view->model().lineCount(), 1);
    EXPECT_EQ(bar()->maximum(), 0);
    // A focused view draws its caret, whose pixels would differ from the background checked below.
    view->clearFocus();
    const QImage image = view->viewport()->grab().toImage();
    const QRgb base = view->palette().color(QPalette::Base).rgb();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Stops at the first wrong pixel; a check that went on could report thousands.
            ASSERT_EQ(image.pixel(x, y), base) << x << ", " << y;
        }
    }
}

TEST_F(HistoryViewTest, DragShiftClickDoubleAndTripleClickSelect) {
    Show("41 42 43 : ABC\r\nsecond line\r\nthird\r\n");
    QWidget* viewport = view->viewport();

    // The press sets the anchor at column 3 and the move carries the caret to the second line, so
    // the selected text runs across the break.
    QTest::mousePress(viewport, Qt::LeftButton, {}, PointOf({0, 3}));
    QTest::mouseMove(viewport, PointOf({1, 6}));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, PointOf({1, 6}));
    EXPECT_EQ(view->model().SelectedText(), QStringLiteral("42 43 : ABC\nsecond"));

    // A plain click drops the selection and leaves the anchor at {0, 1}, from which the Shift
    // click below selects to {2, 2}.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, PointOf({0, 1}));
    EXPECT_FALSE(view->model().HasSelection());
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, PointOf({2, 2}));
    EXPECT_EQ(view->model().SelectedText(), QStringLiteral("1 42 43 : ABC\nsecond line\nth"));

    // The middle of the '2' in "42". A word is taken by the character under the mouse, so the
    // click need not be near the word's start.
    const QPoint inFortyTwo = view->CharacterRect({0, 4}).center();
    QTest::mouseDClick(viewport, Qt::LeftButton, {}, inFortyTwo);
    EXPECT_EQ(view->model().SelectedText(), QStringLiteral("42"));
    // A third click soon after the double click selects the line.
    QTest::lastMouseTimestamp -= QTest::mouseDoubleClickInterval;
    // QTest moves its clock beyond the double click interval after a release so that separate
    // clicks stay separate. Setting it back brings this click close enough to count as the third;
    // the click after it gets no such correction and is a plain one.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, inFortyTwo);
    EXPECT_EQ(view->model().SelectedText(), QStringLiteral("41 42 43 : ABC\n"));
    // A click later is a click.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, inFortyTwo);
    EXPECT_FALSE(view->model().HasSelection());
}

TEST_F(HistoryViewTest, TheSelectionIsPaintedWhereTheMouseSelected) {
    Show("0123456789\r\nabcdefghij\r\n");
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, PointOf({0, 2}));
    QTest::mouseMove(view->viewport(), PointOf({0, 6}));
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, PointOf({0, 6}));
    // If the drag selected other columns, the pixel checks below would look in the wrong cells, so
    // the test ends here.
    ASSERT_EQ(view->model().SelectedText(), QStringLiteral("2345"));

    const QImage image = view->viewport()->grab().toImage();
    // The Active colours apply because the window is active and the view has the focus.
    const QRgb highlight = view->palette().color(QPalette::Active, QPalette::Highlight).rgb();
    // True if more than half of the area has the highlight colour. An exact match of all pixels
    // would fail, as the ink of the digit covers part of the cell.
    const auto highlighted = [&](QRect area) {
        int count = 0;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                count += image.pixel(x, y) == highlight ? 1 : 0;
            }
        }
        return count * 2 > area.width() * area.height();
    };
    for (int column = 0; column < 10; ++column) {
        const bool selected = column >= 2 && column < 6;
        // One pixel is left off at either side, so that the caret at the edge of column 6 and the
        // neighbouring cells do not count.
        EXPECT_EQ(highlighted(view->CharacterRect({0, column}).adjusted(1, 0, -1, 0)), selected) << column;
        // The second line lies beneath the selected columns and must stay plain, which a highlight
        // of the wrong height or line would break.
        EXPECT_FALSE(highlighted(view->CharacterRect({1, column}).adjusted(1, 0, -1, 0))) << column;
    }
}

TEST_F(HistoryViewTest, KeysMoveTheCaretAndExtendTheSelection) {
    Show(Lines(100));
    const int page = bar()->pageStep();
    ASSERT_GT(page, 2);
    // Show leaves the view scrolled to its end; the first row expects the caret at {0, 0}.
    QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        Position caret;
        QString selected;
    } steps[] = {
        {Qt::Key_Right, Qt::NoModifier, {0, 1}, ""},
        {Qt::Key_Right, Qt::ShiftModifier, {0, 2}, "i"},
        {Qt::Key_Right, Qt::ShiftModifier, {0, 3}, "in"},
        {Qt::Key_Down, Qt::NoModifier, {1, 3}, ""},
        {Qt::Key_Down, Qt::ShiftModifier, {2, 3}, "e 001\nlin"},
        {Qt::Key_End, Qt::NoModifier, {2, 8}, ""},
        {Qt::Key_Home, Qt::ShiftModifier, {2, 0}, "line 002"},
        {Qt::Key_Left, Qt::NoModifier, {2, 0}, ""},
        {Qt::Key_PageDown, Qt::NoModifier, {2 + page, 0}, ""},
        {Qt::Key_PageUp, Qt::NoModifier, {2, 0}, ""},
        {Qt::Key_End, Qt::ControlModifier, {100, 0}, ""},
        {Qt::Key_Up, Qt::ShiftModifier, {99, 0}, "line 099\n"},
        {Qt::Key_Home, Qt::ControlModifier, {0, 0}, ""},
        {Qt::Key_End, Qt::ShiftModifier | Qt::ControlModifier, {100, 0}, ShownText(Lines(100))},
    };
    int index = 0;
    for (const auto& step : steps) {
        QTest::keyClick(view, step.key, step.modifiers);
        EXPECT_EQ(view->model().caret(), step.caret) << "step " << index;
        EXPECT_EQ(view->model().SelectedText(), step.selected) << "step " << index;
        // The caret is always in sight.
        EXPECT_GE(step.caret.line, bar()->value()) << "step " << index;
        // The page covers lines value to value + page - 1; a caret at value + page would already
        // be below it.
        EXPECT_LT(step.caret.line, bar()->value() + page) << "step " << index;
        ++index;
    }
}

TEST_F(HistoryViewTest, IsReadOnlyAndPassesTabOnBothWays) {
    Show("history\r\n");
    // Characters, Return, Delete and Backspace are the ways in which a key would edit; the text
    // has to come through them unchanged.
    QTest::keyClicks(view, QStringLiteral("typed"));
    QTest::keyClick(view, Qt::Key_Return);
    QTest::keyClick(view, Qt::Key_Delete);
    QTest::keyClick(view, Qt::Key_Backspace);
    EXPECT_EQ(ViewText(*view), QStringLiteral("history\n"));
    // Tab must not be taken by the view: it goes on to the edit created after it, and with Shift
    // back to the one before.
    QTest::keyClick(view, Qt::Key_Tab);
    EXPECT_TRUE(next->hasFocus());
    // The first Tab took the focus away, so the way back needs it on the view again.
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_TRUE(previous->hasFocus());
}

TEST_F(HistoryViewTest, CtrlACtrlCCopiesWithTheDesktopsLineBreaks) {
    Show("line one\r\nline two\rline three\n");
    QApplication::clipboard()->setText(QStringLiteral("before"));
    // Copying with nothing selected must leave the clipboard alone; the text put there beforehand
    // would otherwise be lost.
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));  // nothing selected
    QTest::keyClick(view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    // CR LF, a lone CR and a lone LF in the source arrive as one newline each.
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("line one\nline two\nline three\n"));
}

TEST_F(HistoryViewTest, TheCaretIsDrawnWhenFocused) {
    // Spaces beside the caret: no ink of a character where it is drawn.
    Show("a  ");
    // Puts the caret at {0, 3}, behind the last space. CharacterRect answers for that place too,
    // though no character stands there.
    QTest::keyClick(view, Qt::Key_End);
    const QRect cell = view->CharacterRect({0, 3});
    const QRgb text = view->palette().color(QPalette::Text).rgb();
    // Grabs the viewport anew on each call, so the second use sees the state after the focus has
    // moved. Three pixel columns are tried, as the line of the caret may lie just beside the
    // cell's left edge.
    const auto caretDrawn = [&] {
        const QImage image = view->viewport()->grab().toImage();
        for (int x = cell.left() - 1; x <= cell.left() + 1; ++x) {
            if (image.pixel(x, cell.center().y()) == text) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(caretDrawn());
    next->setFocus();
    EXPECT_FALSE(caretDrawn());
}

TEST_F(HistoryViewTest, ContextMenuOpensByRightButtonMenuKeyAndShiftF10) {
    Show("copy me\r\n");
    // The two actions belong to the test. A menu given an existing action does not take it over,
    // so the same two can be added to the menu of each opening.
    QAction saveAs(QStringLiteral("Save History As\u2026"));
    QAction clear(QStringLiteral("Clear History"));
    std::vector<QMenu*> shown;
    // The signal hands over the menu before it is shown, so that listeners can add their items
    // below the view's own.
    QObject::connect(view, &HistoryView::contextMenuAboutToShow, [&](QMenu* menu) {
        menu->addSeparator();
        menu->addAction(&saveAs);
        menu->addSeparator();
        menu->addAction(&clear);
        shown.push_back(menu);
    });

    // Three ways to the same menu; the checks in the loop run alike for each of them.
    const std::vector<std::pair<const char*, std::function<void()>>> openers = {
        {"right button",
         [&] {
             QTest::mouseClick(view->viewport(), Qt::RightButton, {}, PointOf({0, 2}));
         }},
        {"Menu key", [&] { QTest::keyClick(view, Qt::Key_Menu); }},
        {"Shift+F10", [&] { QTest::keyClick(view, Qt::Key_F10, Qt::ShiftModifier); }},
    };
    int opened = 0;
    for (const auto& [name, open] : openers) {
        view->setFocus();
        open();
        // The menu is looked for after open() has returned, so it has to open without blocking its
        // caller.
        QMenu* menu = WaitForPopupMenu();
        ASSERT_NE(menu, nullptr) << name;
        ++opened;
        // One more entry per round: the signal comes exactly once for an opening.
        ASSERT_EQ(shown.size(), static_cast<std::size_t>(opened)) << name;
        EXPECT_EQ(shown.back(), menu) << name;
        QStringList texts;
        for (const QAction* action : menu->actions()) {
            // Separators become "-", so that order and grouping are compared in a single list.
            texts << (action->isSeparator() ? QStringLiteral("-") : ActionText(action));
        }
        EXPECT_EQ(texts, (QStringList{"Copy", "-", "Select All", "-", QStringLiteral("Save History As\u2026"), "-",
                                      "Clear History"}))
            << name;
        const QList<QAction*> actions = menu->actions();
        // The shortcuts are shown beside the items; indices 0 and 2 are Copy and Select All, with
        // the separator between them.
        EXPECT_EQ(actions[0]->shortcut(), QKeySequence(QKeySequence::Copy));
        EXPECT_EQ(actions[0]->shortcut().toString(), QStringLiteral("Ctrl+C"));
        EXPECT_EQ(actions[2]->shortcut().toString(), QStringLiteral("Ctrl+A"));
        EXPECT_FALSE(actions[0]->isEnabled()) << name;  // nothing selected
        // An open popup takes the mouse and keyboard input, so it has to be gone before the next
        // way of opening is tried.
        menu->close();
        ASSERT_TRUE(WaitFor([] { return QApplication::activePopupWidget() == nullptr; })) << name;
    }

    // With a selection the menu copies it.
    QTest::keyClick(view, Qt::Key_End, Qt::ShiftModifier);
    // The whole line is selected, so the caret was still at the start: the right click at column 2
    // opened the menu without moving it.
    ASSERT_EQ(view->model().SelectedText(), QStringLiteral("copy me"));
    // Emptied first, so the text found below can only come from the menu's Copy.
    QApplication::clipboard()->clear();
    QTest::keyClick(view, Qt::Key_Menu);
    QMenu* menu = WaitForPopupMenu();
    ASSERT_NE(menu, nullptr);
    QAction* copy = menu->actions().at(0);
    EXPECT_TRUE(copy->isEnabled());
    // Triggered while the menu is up; the pointer to the action is not used after the menu closes.
    copy->trigger();
    menu->close();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("copy me"));
    ASSERT_TRUE(WaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
}

TEST_F(HistoryViewTest, CtrlAndTheWheelChangeTheTextSizeAndTheViewKeepsFollowing) {
    Show(Lines(200));
    ASSERT_TRUE(AtEnd());
    const qreal size = view->font().pointSizeF();
    // A font sized in pixels reports -1 here. Being above 1 also leaves a positive size after the
    // net step down by one point below.
    ASSERT_GT(size, 1);
    const int lineHeight = view->CharacterRect({0, 0}).height();

    Wheel(120, Qt::ControlModifier);
    EXPECT_EQ(view->font().pointSizeF(), size + 1);
    EXPECT_GT(view->CharacterRect({0, 0}).height(), lineHeight);
    // Taller lines mean fewer to a page, so the bar's maximum has grown and the view must have
    // moved along to it.
    EXPECT_TRUE(AtEnd());
    // A change of size is not a scroll by the user, so the view goes on following.
    EXPECT_FALSE(view->isHeld());

    // Two notches down from size + 1, hence size - 1.
    Wheel(-240, Qt::ControlModifier);
    EXPECT_EQ(view->font().pointSizeF(), size - 1);
    EXPECT_LT(view->CharacterRect({0, 0}).height(), lineHeight);
    EXPECT_TRUE(AtEnd());
}

TEST_F(HistoryViewTest, HeldAwayFromTheEndItStaysThroughAdditionsAndRebuildsUntilCtrlEnd) {
    // Records the emissions with their argument. The counts checked below, one after leaving the
    // end and two after the return, show that the many updates between them emit nothing.
    QSignalSpy holds(view, &HistoryView::holdChanged);
    std::string text = Lines(200);
    Show(text);
    ASSERT_TRUE(AtEnd());
    ASSERT_FALSE(view->isHeld());

    // One notch up is enough to leave the end and so to hold the view.
    Wheel(120);
    const int held = bar()->value();
    EXPECT_LT(held, bar()->maximum());
    EXPECT_TRUE(view->isHeld());
    ASSERT_EQ(holds.count(), 1);
    EXPECT_TRUE(holds.last().at(0).toBool());

    // Additions leave the view where the user put it; the range grows.
    const int maximum = bar()->maximum();
    text += Lines(30, "more");
    Show(text, Change::Appended);
    EXPECT_EQ(bar()->value(), held);
    // The range is in lines, so thirty more lines raise it by thirty.
    EXPECT_EQ(bar()->maximum(), maximum + 30);

    // A rebuild keeps the first line, and the selection whose text is still there.
    const int lineCount = view->model().lineCount();
    // Selects the eight characters of the first line in sight, "line" with its number; the break
    // is left out.
    view->SelectOffsets(view->model().CharacterOffset({held, 0}), view->model().CharacterOffset({held, 8}));
    const QString selected = view->model().SelectedText();
    // Lines are ten bytes long here, so line held begins at byte held * 10.
    ASSERT_EQ(selected, QString::fromStdString(Lines(held + 1).substr(static_cast<std::size_t>(held) * 10, 8)));
    Show(Lines(220));
    EXPECT_EQ(bar()->value(), held);
    EXPECT_EQ(view->model().SelectedText(), selected);
    // The 200 first lines are as before, which is why the selection survives. The thirty "more"
    // lines went and twenty others came: 231 lines with the last empty one become 221.
    EXPECT_EQ(view->model().lineCount(), lineCount - 10);
    // ...and drops one whose text went.
    Show(Lines(220, "next"));
    // The hold is by line number: the view stays although the text on that line is now another.
    EXPECT_EQ(bar()->value(), held);
    EXPECT_FALSE(view->model().HasSelection());
    // A shorter text clamps the first line.
    Show(Lines(50));
    // The former first line lies beyond the new range, so the view ends up at the end. Getting
    // there by clamping is not the user's return, so the hold remains.
    EXPECT_TRUE(AtEnd());
    EXPECT_TRUE(view->isHeld());

    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    EXPECT_FALSE(view->isHeld());
    ASSERT_EQ(holds.count(), 2);
    EXPECT_FALSE(holds.last().at(0).toBool());
    // After Ctrl+End a rebuild with more lines takes the view along again.
    Show(Lines(300));
    EXPECT_TRUE(AtEnd());
}

TEST_F(HistoryViewTest, EachWayAwayFromTheEndHoldsAndEachWayBackFollows) {
    const std::vector<std::pair<const char*, std::function<void()>>> away = {
        {"wheel", [&] { Wheel(120); }},
        {"scroll bar",
         [&] {
             QScrollBar* scrollBar = bar();
             // A third of the way down the bar lies above the slider, which is at the bottom, so
             // the click pages up.
             QTest::mouseClick(scrollBar, Qt::LeftButton, {}, QPoint(scrollBar->width() / 2, scrollBar->height() / 3));
         }},
        {"PageUp", [&] { QTest::keyClick(view, Qt::Key_PageUp); }},
        {"Ctrl+Home", [&] { QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier); }},
        {"caret up",
         [&] {
             // The caret starts on the last line. One step more than a page takes it above the
             // first line shown, and the view has to scroll after it.
             for (int step = 0; step <= bar()->pageStep(); ++step) {
                 QTest::keyClick(view, Qt::Key_Up);
             }
         }},
    };
    const std::vector<std::pair<const char*, std::function<void()>>> back = {
        {"wheel down to the end",
         [&] {
             // The limit ends the loop if the end is never reached; the check after moveBack()
             // then reports it.
             for (int turn = 0; turn < 200 && !AtEnd(); ++turn) {
                 Wheel(-120);
             }
         }},
        {"Ctrl+End", [&] { QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier); }},
        // Only where the way away left the caret on the last line.
        {"End on the last line", [&] { QTest::keyClick(view, Qt::Key_End); }},
    };
    std::string text = Lines(200);
    int round = 0;
    for (const auto& [awayName, moveAway] : away) {
        for (const auto& [backName, moveBack] : back) {
            const std::string name = std::string(awayName) + " then " + backName;
            Show(text);
            // Rounds share one view, so each begins by bringing the caret to the end and releasing
            // a hold. That matters after a skipped combination, which leaves the view held.
            QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
            ASSERT_TRUE(AtEnd()) << name;
            ASSERT_FALSE(view->isHeld()) << name;

            moveAway();
            ASSERT_TRUE(view->isHeld()) << name;
            const bool caretOnLastLine = view->model().caret().line == view->model().lineCount() - 1;
            // Wheel and scroll bar leave the caret where it was, while the keys take it to another
            // line. There End would go to the end of that line and not of the text.
            if (std::string(backName) == "End on the last line" && !caretOnLastLine) {
                continue;
            }
            const int first = bar()->value();
            // Adds a line so that there is something to follow; a view that kept still by chance,
            // with nothing new below, would pass otherwise.
            text += "round " + std::to_string(round++) + "\r\n";
            Show(text, Change::Appended);
            EXPECT_EQ(bar()->value(), first) << name;
            EXPECT_FALSE(AtEnd()) << name;

            // The caret was at the very end with nothing selected, so the append took it along,
            // and End still acts on the last line.
            moveBack();
            EXPECT_FALSE(view->isHeld()) << name;
            text += "round " + std::to_string(round++) + "\r\n";
            Show(text, Change::Appended);
            // One more append after the return: being at the end is not enough, the view has to
            // follow from there.
            EXPECT_TRUE(AtEnd()) << name;
        }
    }
}

TEST_F(HistoryViewTest, DraggingKeepsTheViewAndAPlainClickCatchesUp) {
    std::string text = Lines(200);
    Show(text);
    QWidget* viewport = view->viewport();
    const int first = bar()->value();

    // From here the button is down. The view must not scroll under the mouse, or the drag would
    // select other lines than those pointed at.
    QTest::mousePress(viewport, Qt::LeftButton, {}, PointOf({first + 1, 0}));
    text += Lines(5, "more");
    Show(text, Change::Appended);
    EXPECT_EQ(bar()->value(), first);
    QTest::mouseMove(viewport, PointOf({first + 2, 3}));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, PointOf({first + 2, 3}));
    EXPECT_EQ(bar()->value(), first);
    // The drag left a selection while new lines came below, so the release does not jump to the
    // end.
    EXPECT_TRUE(view->isHeld());
    // From the start of line first + 1 to column 3 of the next: a whole name, its break and "lin".
    EXPECT_EQ(view->model().SelectedText(), QString::fromStdString(LineName(first + 1) + "\nlin"));

    // Drops the hold and the selection, so that the second half starts from a view that follows.
    QTest::keyClick(view, Qt::Key_End, Qt::ControlModifier);
    ASSERT_FALSE(view->isHeld());
    const int end = bar()->value();
    QTest::mousePress(viewport, Qt::LeftButton, {}, PointOf({end + 1, 0}));
    text += Lines(5, "last");
    Show(text, Change::Appended);
    // Still with the button down: until the release it cannot be known whether this becomes a
    // drag.
    EXPECT_EQ(bar()->value(), end);
    // Released at the point of the press, so nothing is selected and nothing needs to stay in
    // sight; the view catches up with the five lines it missed.
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, PointOf({end + 1, 0}));
    EXPECT_TRUE(AtEnd());
    EXPECT_FALSE(view->isHeld());
}

TEST_F(HistoryViewTest, AClearReleasesTheHold) {
    Show(Lines(200));
    // Scrolls up by a notch to get a held view.
    Wheel(120);
    ASSERT_TRUE(view->isHeld());
    view->SetText("", Change::Replaced);
    // Applies the clear at once. With no lines left there is no place to hold, so unlike a merely
    // shorter text an empty one ends the hold.
    view->Flush();
    EXPECT_FALSE(view->isHeld());
    Show(Lines(200));
    EXPECT_TRUE(AtEnd());
}

TEST_F(HistoryViewTest, AssistiveTechnologyReadsTheTextAndTheSelection) {
    Show("41 42 43\r\nsecond line\r\n");
    // Qt keeps and deletes the interface it returns, so the test does not.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::EditableText);
    EXPECT_TRUE(accessible->state().readOnly);
    EXPECT_TRUE(accessible->state().multiLine);
    QAccessibleTextInterface* text = accessible->textInterface();
    ASSERT_NE(text, nullptr);
    const QString whole = QStringLiteral("41 42 43\nsecond line\n");
    // Offsets here count characters as shown, not bytes: a CR LF is one, as in the model.
    EXPECT_EQ(text->characterCount(), whole.size());
    EXPECT_EQ(text->text(0, text->characterCount()), whole);
    EXPECT_EQ(accessible->text(QAccessible::Value), whole);

    int start = 0;
    int end = 0;
    // Offset 4 is the '2' of "42". The boundary type decides how far the answer reaches around the
    // offset.
    EXPECT_EQ(text->textAtOffset(4, QAccessible::WordBoundary, &start, &end), QStringLiteral("42"));
    EXPECT_EQ(text->textAtOffset(12, QAccessible::LineBoundary, &start, &end), QStringLiteral("second line\n"));
    // "41 42 43" and its break are nine characters, so the second line begins at 9.
    EXPECT_EQ(start, 9);
    // The line after the one that holds offset 4, and below it the line before the one that holds
    // offset 12; neither is the line of the offset itself.
    EXPECT_EQ(text->textAfterOffset(4, QAccessible::LineBoundary, &start, &end), QStringLiteral("second line\n"));
    EXPECT_EQ(text->textBeforeOffset(12, QAccessible::LineBoundary, &start, &end), QStringLiteral("41 42 43\n"));

    // The selection made with the keyboard...
    QTest::keyClick(view, Qt::Key_Home, Qt::ControlModifier);
    // From {0, 0} to {1, 0}, offset 9; Shift+End then extends over the eleven characters of
    // "second line" to 20.
    QTest::keyClick(view, Qt::Key_Down);
    QTest::keyClick(view, Qt::Key_End, Qt::ShiftModifier);
    ASSERT_EQ(text->selectionCount(), 1);
    text->selection(0, &start, &end);
    EXPECT_EQ(start, 9);
    EXPECT_EQ(end, 20);
    // The cursor is the moving end of the selection, here its end at 20.
    EXPECT_EQ(text->cursorPosition(), 20);
    // ...and one made by assistive technology.
    text->setSelection(0, 3, 5);
    // The end offset is exclusive: 3 to 5 covers the characters at 3 and 4. The selection lands in
    // the view's own model, so it is the one the keyboard and Copy work with.
    EXPECT_EQ(view->model().SelectedText(), QStringLiteral("42"));
}

}  // namespace
