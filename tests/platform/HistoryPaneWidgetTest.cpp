/*
 * Tests a read-only text pane that is handed the whole history at each call but changes its
 * document later, with one update for a burst of calls. A test passes text to SetText, then either
 * calls Flush to apply it at once or lets the event loop do so and watches appliedUpdates.
 * ShownText reads the document back, and Expected decodes the same bytes in one go, so text that
 * reached the pane in pieces is checked against the whole. Scrolling, copying and keys are tested
 * on a shown window.
 */
#include "platform/HistoryPaneWidget.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>

#include <random>
#include <string>
#include <vector>

namespace {

using Change = HistoryPane::Change;

// The pane's lines joined with '\n', characters exactly as the document
// holds them.
QString ShownText(const HistoryPaneWidget& pane) {
    QStringList lines;
    // Goes block by block because toPlainText would turn some characters, such as no-break spaces,
    // into plain ones. Text that ends in a line break has an empty last block, which gives the
    // joined string its final '\n'.
    for (QTextBlock block = pane.document()->begin(); block.isValid(); block = block.next()) {
        lines << block.text();
    }
    return lines.join(QLatin1Char('\n'));
}

// What the pane must show for history bytes: the locale's decoding of the
// whole text, each CR LF (and a lone CR or LF) one line break.
QString Expected(const std::string& bytes) {
    QString text = QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // Pairs go first: with the single CR replaced before them, "a\r\nb" would come out as three
    // lines instead of two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

std::string Lines(int count) {
    std::string text;
    for (int line = 0; line < count; ++line) {
        text += "line " + std::to_string(line) + "\r\n";
    }
    return text;
}

// A pane in a window of its own, with an edit after it for the focus.
class HistoryPaneWidgetTest : public testing::Test {
protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&window);
        // The window owns both widgets, and the members only point at them. The pane is created
        // before the edit, which is what puts the edit next in the Tab order.
        pane = new HistoryPaneWidget(&window);
        next = new QLineEdit(&window);
        layout->addWidget(pane);
        layout->addWidget(next);
        window.resize(400, 300);
    }

    void ShowWindow() {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }

    QWidget window;
    HistoryPaneWidget* pane = nullptr;
    QLineEdit* next = nullptr;
};

TEST_F(HistoryPaneWidgetTest, AfterTheEventLoopItShowsExactlyTheLastTextInOneUpdate) {
    ShowWindow();
    const int before = pane->appliedUpdates();
    std::string text;
    pane->SetText(text, Change::Replaced);
    for (int record = 0; record < 100; ++record) {
        text += "record " + std::to_string(record) + "\r\n";
        pane->SetText(text, Change::Appended);
        pane->ScrollToEnd();
    }
    // Nothing is drawn for each call: the burst is one update.
    EXPECT_EQ(pane->appliedUpdates(), before);
    ASSERT_TRUE(WaitFor([&] { return pane->appliedUpdates() == before + 1; }, 5000));
    EXPECT_EQ(ShownText(*pane), Expected(text));
    EXPECT_EQ(pane->document()->blockCount(), 101);
}

TEST_F(HistoryPaneWidgetTest, AnAppendAddsOnlyTheTailAndKeepsTheSelection) {
    const std::string first = Lines(50);
    pane->SetText(first, Change::Replaced);
    pane->Flush();
    QTextCursor selection(pane->document());
    selection.setPosition(0);
    selection.setPosition(6, QTextCursor::KeepAnchor);
    pane->setTextCursor(selection);
    // characterCount includes the document's closing paragraph separator, so one less is the
    // position where appended text goes in.
    const int endBefore = pane->document()->characterCount() - 1;

    QSignalSpy changes(pane->document(), &QTextDocument::contentsChange);
    const std::string second = first + "one more\r\n";
    pane->SetText(second, Change::Appended);
    pane->Flush();
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes[0][0].toInt(), endBefore);  // where
    EXPECT_EQ(changes[0][1].toInt(), 0);          // removed
    EXPECT_EQ(changes[0][2].toInt(), 9);          // added: "one more" and a line break
    EXPECT_EQ(pane->textCursor().selectedText(), QStringLiteral("line 0"));
    EXPECT_EQ(ShownText(*pane), Expected(second));
}

TEST_F(HistoryPaneWidgetTest, AReplaceShowsOnlyTheNewText) {
    const struct {
        std::string text;
        Change change;
    } steps[] = {
        {Lines(10), Change::Replaced},
        {Lines(12), Change::Appended},
        {"short\r\n", Change::Replaced},
        {"", Change::Replaced},
        {"a\r\nb", Change::Replaced},
        {"a\r\nbc\r\n", Change::Appended},
        // A text that does not extend the last one is taken whole, whatever
        // it is called.
        {"x", Change::Appended},
    };
    // The steps share one pane and depend on their order: Lines(12) is a true append only because
    // Lines(10) was shown just before it.
    for (const auto& step : steps) {
        pane->SetText(step.text, step.change);
        pane->Flush();
        EXPECT_EQ(ShownText(*pane), Expected(step.text)) << step.text;
    }
}

TEST_F(HistoryPaneWidgetTest, LineBreaksAndCharactersSplitBetweenUpdatesShowAsInTheWholeText) {
    const struct {
        std::string first;
        std::string second;
        QString shown;
        int lines;
    } cases[] = {
        {"a\r\nb", "", QStringLiteral("a\nb"), 2},
        {"a\r", "a\r\nb", QStringLiteral("a\nb"), 2},
        {"a\r", "a\r\r\nb", QStringLiteral("a\n\nb"), 3},
        {"x\xC3", "x\xC3\xBC", QStringLiteral("x\u00FC"), 1},
        {"\xE2\x82", "\xE2\x82\xAC!", QStringLiteral("\u20AC!"), 1},
        {"\xC3", "\xC3" "A", QStringLiteral("\uFFFDA"), 1},
    };
    // An empty second means a single update. In "a\r" then "a\r\nb" the late LF belongs to the CR
    // already handed over, so there are two lines; in "a\r\r\nb" a lone CR is followed by a pair,
    // so there are three. A 0xC3 followed by "A" can no longer become a character and shows as
    // U+FFFD.
    for (const auto& c : cases) {
        pane->SetText(c.first, Change::Replaced);
        pane->Flush();
        if (!c.second.empty()) {
            pane->SetText(c.second, Change::Appended);
            pane->Flush();
        }
        EXPECT_EQ(ShownText(*pane), c.shown);
        EXPECT_EQ(pane->document()->blockCount(), c.lines);
    }
}

TEST_F(HistoryPaneWidgetTest, AnySplitOfAnyBytesShowsWhatTheWholeTextShows) {
    // Bytes chosen to make line breaks and UTF-8 sequences, whole, cut and
    // invalid, meet the boundaries between updates.
    const unsigned char alphabet[] = {'a', '\r', '\n', 0xC3, 0xBC, 0x80, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0xFF};
    // The fixed seed gives the same texts in every run, so a round number in a failure leads back
    // to its case.
    std::mt19937 random(20240611);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        pane->SetText(text, Change::Replaced);
        const int pieces = static_cast<int>(random() % 12);
        for (int piece = 0; piece < pieces; ++piece) {
            const int length = static_cast<int>(random() % 5);
            for (int i = 0; i < length; ++i) {
                text += static_cast<char>(alphabet[random() % sizeof alphabet]);
            }
            // About one call in eight says Replaced although the text has only grown; the result
            // must not depend on it. A piece may have no bytes, which hands over the same text
            // again.
            pane->SetText(text, random() % 8 == 0 ? Change::Replaced : Change::Appended);
            if (random() % 2 == 0) {
                // Without a flush here, several calls fall into one update.
                pane->Flush();
            }
        }
        pane->Flush();
        const QString expected = Expected(text);
        ASSERT_EQ(ShownText(*pane), expected) << "round " << round;
    }
}

TEST_F(HistoryPaneWidgetTest, KeepsItsOwnCopyOfTheText) {
    std::string buffer = "first\r\n";
    pane->SetText(buffer, Change::Replaced);
    // The capitals show which copy is on display: an append takes what lies beyond the seven bytes
    // already held, so "first" stays in lower case.
    buffer = "FIRST\r\nsecond\r\n";
    pane->SetText(buffer, Change::Appended);
    // Overwritten while the update is still pending, so a pane that kept a pointer to the buffer
    // would show '#' characters.
    buffer.assign(buffer.size(), '#');
    pane->Flush();
    EXPECT_EQ(ShownText(*pane), QStringLiteral("first\nsecond\n"));
}

TEST_F(HistoryPaneWidgetTest, ScrollToEndShowsTheLastLinesAndAReplaceWithoutItTheFirst) {
    ShowWindow();
    QScrollBar* bar = pane->verticalScrollBar();
    std::string text = Lines(500);
    pane->SetText(text, Change::Replaced);
    pane->ScrollToEnd();
    // An empty scroll bar has its value equal to its maximum too, both 0, hence the first
    // condition.
    ASSERT_TRUE(WaitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }, 5000));

    text += Lines(3);
    pane->SetText(text, Change::Appended);
    pane->ScrollToEnd();
    // Read while the append is still pending, so that update makes applied + 1 and the replace
    // after it applied + 2.
    const int applied = pane->appliedUpdates();
    ASSERT_TRUE(WaitFor([&] { return pane->appliedUpdates() == applied + 1; }, 5000));
    EXPECT_EQ(bar->value(), bar->maximum());

    // A clear sets the text without scrolling.
    pane->SetText(Lines(400), Change::Replaced);
    ASSERT_TRUE(WaitFor([&] { return pane->appliedUpdates() == applied + 2; }, 5000));
    EXPECT_EQ(bar->value(), 0);
    // With text left to scroll, the value 0 above really means the top.
    EXPECT_GT(bar->maximum(), 0);
}

TEST_F(HistoryPaneWidgetTest, TextThatArrivedBeforeThePaneWasShownIsAtTheEndWhenShown) {
    pane->SetText(Lines(500), Change::Replaced);
    pane->ScrollToEnd();
    // Applied before the window is shown, so no pending update is left to do the scrolling
    // afterwards.
    pane->Flush();
    ShowWindow();
    QScrollBar* bar = pane->verticalScrollBar();
    ASSERT_TRUE(WaitFor([&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }, 5000));
}

TEST_F(HistoryPaneWidgetTest, CtrlACtrlCCopiesTheHistoryWithTheDesktopsLineBreaks) {
    ShowWindow();
    pane->SetText("line one\r\nline two\r\n", Change::Replaced);
    pane->Flush();
    pane->setFocus();
    QApplication::clipboard()->clear();
    QTest::keyClick(pane, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(pane, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("line one\nline two\n"));
}

TEST_F(HistoryPaneWidgetTest, IsReadOnlyAndPassesTabOn) {
    ShowWindow();
    pane->SetText("history\r\n", Change::Replaced);
    pane->Flush();
    pane->setFocus();
    QTest::keyClicks(pane, QStringLiteral("typed"));
    QTest::keyClick(pane, Qt::Key_Return);
    QTest::keyClick(pane, Qt::Key_Delete);
    EXPECT_EQ(ShownText(*pane), QStringLiteral("history\n"));
    QTest::keyClick(pane, Qt::Key_Tab);
    EXPECT_TRUE(next->hasFocus());
}

}  // namespace
