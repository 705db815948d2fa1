// The "Reply Rules" window on the offscreen platform, with its rules in a
// file of the test's and file choices answered by the test.
#include "ui/replyrules/ReplyRulesWindow.h"

#include "TestServices.h"
#include "WaitFor.h"
#include "ui/dialogkit/FileProblemBar.h"
#include "ui/replyrules/ReplyResponder.h"
#include "ui/replyrules/ReplyRuleDialog.h"
#include "ui/replyrules/ReplyRulesFile.h"
#include "ui/replyrules/ReplyRulesStore.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <QTreeWidget>

namespace {

// Members are built in the order they are declared and destroyed in reverse. The window takes the
// store, the responder and the dialogs by name, so it has to stay last, and the services first,
// since the store's path comes from them.
class ReplyRulesWindowTest : public testing::Test {
protected:
    // The window already exists here, built with the fixture. It is shown and exposed first
    // because later checks ask whether it and its parts are visible and how wide they are.
    void SetUp() override {
        ASSERT_TRUE(services.isValid());
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // The rules as the file holds them now.
    ReplyRules OnDisk() const {
        // Reads the file anew instead of asking the store, so a change that reached only memory is
        // noticed. A missing file counts as a failure here, so call this after something has been
        // written.
        const auto read = ReplyRulesFile::Read(store.path());
        EXPECT_TRUE(std::holds_alternative<ReplyRules>(read));
        return std::holds_alternative<ReplyRules>(read) ? std::get<ReplyRules>(read) : ReplyRules();
    }

    // Fills the add dialog and presses OK.
    void AddRule(const QString& name, int matchKind, const QString& match, int form, const QString& reply) {
        // The numbers passed in are places in the combo boxes: for the match 1 is "contains", 2 a
        // hex prefix and 4 a regular expression; for the form 0 is text and 2 is hex. A new choice
        // placed before these would shift them.
        window.button(QStringLiteral("Add\u2026"))->click();
        ReplyRuleDialog* dialog = window.ruleDialog();
        // A failed ASSERT leaves only this helper and not the test that called it, so callers
        // check the outcome themselves.
        ASSERT_NE(dialog, nullptr);
        dialog->nameEdit()->setText(name);
        dialog->matchKindCombo()->setCurrentIndex(matchKind);
        dialog->matchEdit()->setText(match);
        dialog->formCombo()->setCurrentIndex(form);
        dialog->dataEdit()->setText(reply);
        // An accepted rule makes ruleDialog() null at once. A refused one leaves the dialog open
        // with its fields filled, and the tests then go on with that same dialog.
        dialog->Submit();
    }

    TestServices services;
    ReplyRulesStore store{services.FilePath(QStringLiteral("Corvane/wirelark-rules.json"))};
    ReplyResponder responder;
    ReplyRulesWindow window{store, responder, services.dialogs, nullptr};
};

TEST_F(ReplyRulesWindowTest, EveryEditIsWrittenAndARefusedOneKeepsTheDialogOpen) {
    AddRule(QStringLiteral("pong"), 1, QStringLiteral("ping"), 0, QStringLiteral("pong"));
    EXPECT_EQ(window.ruleDialog(), nullptr);
    AddRule(QStringLiteral("modbus"), 2, QStringLiteral("01 03"), 2, QStringLiteral("01 03 02 00 2A {crc16-modbus}"));
    ASSERT_EQ(window.tree()->topLevelItemCount(), 2);
    // Column 1 describes the match in words, with the hex as it was typed.
    EXPECT_EQ(window.tree()->topLevelItem(1)->text(1), QStringLiteral("starting with 01 03"));
    EXPECT_EQ(OnDisk(), store.rules());

    // A name taken, a pattern that is no regular expression, a reply not in
    // its form: the dialog says why and stays.
    AddRule(QStringLiteral("pong"), 1, QStringLiteral("x"), 0, QStringLiteral("y"));
    // The refused dialog is used on from here. Each step mends one field and leaves the others, so
    // one problem at a time comes to the front.
    ASSERT_NE(window.ruleDialog(), nullptr);
    EXPECT_EQ(window.ruleDialog()->problem(), QStringLiteral("rule 'pong': another rule has this name"));
    window.ruleDialog()->nameEdit()->setText(QStringLiteral("v"));
    // With index 4 the match text is read as a regular expression. As "contains", the text "a(b"
    // would be a valid match.
    window.ruleDialog()->matchKindCombo()->setCurrentIndex(4);
    window.ruleDialog()->matchEdit()->setText(QStringLiteral("a(b"));
    window.ruleDialog()->Submit();
    // The pattern has three characters, so column 4 is the place just after its end, where the
    // closing parenthesis was due.
    EXPECT_EQ(window.ruleDialog()->problem(),
              QStringLiteral("Pattern: missing closing parenthesis at column 4 of the pattern"));
    window.ruleDialog()->matchEdit()->setText(QStringLiteral("^ver\\?([0-9]+)"));
    window.ruleDialog()->formCombo()->setCurrentIndex(2);
    // The '$' is the fourth character after '7', '6' and the space, hence column 4. It has to be
    // followed by a digit or a second '$'.
    window.ruleDialog()->dataEdit()->setText(QStringLiteral("76 $x"));
    window.ruleDialog()->Submit();
    EXPECT_EQ(window.ruleDialog()->problem(),
              QStringLiteral("rule 'v': '$' at column 4: $0 to $9 stand for the match's groups, $$ for a '$'"));
    // The pattern has one group, so $1 has something to stand for.
    window.ruleDialog()->dataEdit()->setText(QStringLiteral("76 $1"));
    window.ruleDialog()->onceBox()->setChecked(true);
    window.ruleDialog()->delayBox()->setValue(5);
    window.ruleDialog()->Submit();
    EXPECT_EQ(window.ruleDialog(), nullptr);
    // The size is asserted before the third rule is reached by its index.
    ASSERT_EQ(store.rules().size(), 3u);
    EXPECT_EQ(store.rules().rules()[2].delayMs, 5u);
    EXPECT_TRUE(store.rules().rules()[2].once);

    // The check box enables, the buttons move and delete; each is written.
    window.tree()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
    EXPECT_FALSE(OnDisk().rules()[0].enabled);
    // The move and delete buttons act on the current row, so it has to be chosen first.
    window.tree()->setCurrentItem(window.tree()->topLevelItem(0));
    window.button(QStringLiteral("Move Down"))->click();
    EXPECT_EQ(OnDisk().rules()[1].name, "pong");
    // Nothing is chosen anew after the move, so this also shows that the selection went along with
    // "pong" to row 1. Had it stayed at row 0, "modbus" would be gone and the name check below
    // would fail.
    window.button(QStringLiteral("Delete"))->click();
    EXPECT_EQ(OnDisk().size(), 2u);
    EXPECT_EQ(OnDisk().rules()[0].name, "modbus");
}

// The width a line edit has for its text: inside its frame, less the
// margin it keeps either side.
int TextRoom(const QLineEdit* edit) {
    // Asks the style for the rectangle inside the frame, then takes off 2 pixels on each side and
    // the edit's own text margins. A contents width of 400 with no text margins leaves 396 for the
    // text.
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    return contents.width() - 2 * 2 - edit->textMargins().left() - edit->textMargins().right();
}

// A Modbus reply with its checksum token and a pattern as long show whole
// when the dialog opens, the fields grow with the dialog, and a problem
// shows whole however many lines it takes.
TEST_F(ReplyRulesWindowTest, TheRuleDialogShowsALongReplyAndItsProblemsWholeAndGrowsWithItsWindow) {
    window.button(QStringLiteral("Add\u2026"))->click();
    ReplyRuleDialog* dialog = window.ruleDialog();
    ASSERT_NE(dialog, nullptr);
    // Until the dialog is exposed its layout may not have run, and the widths measured below would
    // mean nothing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    const struct {
        QLineEdit* edit;
        QString text;
    } fields[] = {
        {dialog->dataEdit(), QStringLiteral("01 03 0C 00 01 00 02 00 03 00 04 00 05 00 06 00 {crc16-modbus}")},
        {dialog->matchEdit(), QStringLiteral("^STATUS\\? rack=([0-9]+) slot=([0-9]+) (firmware|boot loader)")},
    };
    for (const auto& field : fields) {
        // Guards the test itself: shortening the samples would make the width check too easy. The
        // reply has 62 characters and the pattern exactly 60.
        ASSERT_GE(field.text.size(), 60);
        field.edit->setText(field.text);
        EXPECT_LE(field.edit->fontMetrics().horizontalAdvance(field.text), TextRoom(field.edit))
            << field.text.toStdString();
    }

    // The dialog grows by 200 pixels and the field has to gain at least 150, which leaves the
    // layout some play. The check is retried because the new layout may only arrive with later
    // events.
    const int replyWidth = dialog->dataEdit()->width();
    dialog->resize(dialog->width() + 200, dialog->height());
    QTRY_VERIFY_WITH_TIMEOUT(dialog->dataEdit()->width() >= replyWidth + 150, 5000);

    // The problem text names the rule, so a long name makes it long enough to wrap.
    dialog->nameEdit()->setText(QStringLiteral("answer the status request of every board in the second rack"));
    dialog->matchKindCombo()->setCurrentIndex(1);
    dialog->formCombo()->setCurrentIndex(1);
    // A count of 0 lies just below the allowed range of 1 to 1024, so the token is known but its
    // argument is refused.
    dialog->dataEdit()->setText(QStringLiteral("STATUS {rand:0}"));
    // Takes back the 200 pixels added above, so the message has to fit at the width the dialog
    // opened with.
    dialog->resize(dialog->width() - 200, dialog->height());
    dialog->Submit();
    const QLabel* problem = dialog->problemLabel();
    ASSERT_TRUE(problem->text().contains(QStringLiteral("{rand:N} takes a count N from 1 to 1024")))
        << problem->text().toStdString();
    // heightForWidth gives the height the wrapped text needs at the label's present width. A label
    // shorter than that cuts off lines, and one that reaches past the dialog's rectangle hides
    // them.
    QTRY_VERIFY_WITH_TIMEOUT(problem->isVisible() && problem->heightForWidth(problem->width()) <= problem->height() &&
                                 dialog->rect().contains(problem->geometry()),
                             5000);
}

// The dialog takes a name of 100 characters whole, even of characters that
// Qt holds in two code units, and says a longer one is counted in
// characters.
TEST_F(ReplyRulesWindowTest, TheDialogCountsANamesLengthInCharacters) {
    // Four UTF-8 bytes that make one character outside the basic plane, which QString stores as a
    // surrogate pair. A hundred of them have a size() of 200, so a limit set on code units would
    // refuse or cut the name.
    const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
    AddRule(face.repeated(100), 1, QStringLiteral("x"), 0, QStringLiteral("y"));
    EXPECT_EQ(window.ruleDialog(), nullptr);
    ASSERT_EQ(store.rules().size(), 1u);
    EXPECT_EQ(QString::fromStdString(store.rules().rules()[0].name), face.repeated(100));
    // This character takes one code unit in QString but two bytes in UTF-8, so 101 of them are
    // over the limit by exactly one character.
    AddRule(QStringLiteral("\u00E9").repeated(101), 1, QStringLiteral("x"), 0, QStringLiteral("y"));
    ASSERT_NE(window.ruleDialog(), nullptr);
    EXPECT_TRUE(window.ruleDialog()->problem().endsWith(QStringLiteral(": a name has 1 to 100 characters")))
        << window.ruleDialog()->problem().toStdString();
}

TEST_F(ReplyRulesWindowTest, TheWindowHasACloseButton) {
    QPushButton* close = window.button(QStringLiteral("Close"));
    ASSERT_NE(close, nullptr);
    // Closing only hides the window. The fixture still owns it and destroys it later.
    close->click();
    EXPECT_FALSE(window.isVisible());
}

TEST_F(ReplyRulesWindowTest, AnImportThatIsNotValidSaysWhereAndKeepsTheRulesInUse) {
    AddRule(QStringLiteral("pong"), 1, QStringLiteral("ping"), 0, QStringLiteral("pong"));
    // A copy, because the store's own rules are what a faulty import would change.
    const ReplyRules before = store.rules();
    const QString bad = services.FilePath(QStringLiteral("bad.json"));
    QFile file(bad);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(
        "{\"wirelark\": 1, \"rules\": [\n  {\"name\": \"a\", \"match\": {\"regex\": \"a(b\"}, "
        "\"reply\": {\"form\": \"text\", \"data\": \"x\"}}]}");
    // Closing flushes the text to disk before the window opens the file by its path.
    file.close();
    services.nextOpenFile = bad;
    window.button(QStringLiteral("Import\u2026"))->click();
    // The rule's line is indented by two spaces, which moves the pattern's opening quote to column
    // 36. Adding column 4 of the pattern gives column 40.
    EXPECT_EQ(window.notice(), bad + QStringLiteral(": line 2, column 40: rule 'a': \"regex\" is no regular "
                                                    "expression: missing closing parenthesis at column 4 of the "
                                                    "pattern"));
    // Both the rules in memory and those on disk are compared, since an import could spoil either
    // one alone.
    EXPECT_EQ(store.rules(), before);
    EXPECT_EQ(OnDisk(), before);

    // What is exported imports as the same rules.
    services.nextSaveFile = services.FilePath(QStringLiteral("exported.json"));
    // Export writes the one rule that is still in use, and that file is chosen for the import
    // further down.
    window.button(QStringLiteral("Export\u2026"))->click();
    ASSERT_EQ(store
                  .Change([](ReplyRules& rules) -> std::optional<ListProblem> {
                      // Empties the list first. Without this an import that did nothing would
                      // leave the same rule in place and still pass.
                      rules.Remove(0);
                      return std::nullopt;
                  })
                  .Problem(),
              std::nullopt);
    services.nextOpenFile = services.nextSaveFile;
    window.button(QStringLiteral("Import\u2026"))->click();
    EXPECT_EQ(store.rules(), before);
    EXPECT_EQ(window.tree()->topLevelItemCount(), 1);
}

// Rules written by hand with one fault are never written over: the window
// says why they were not read and changes nothing until they are read again
// or replaced, which keeps them beside first.
TEST_F(ReplyRulesWindowTest, AFileThatWasNotReadIsKeptUntilReadAgainOrReplaced) {
    const QByteArray handWritten =
        "{\"wirelark\": 1, \"rules\": [\n"
        "  {\"name\": \"pong\", \"match\": {\"contains\": \"ping\"}, \"reply\": {\"form\": \"text\", \"data\": "
        "\"pong\"}},\n]}\n";
    // The file object closes at the end of the lambda, so the bytes are on disk before the store
    // reads them. The folder is made first because no rule has been saved yet.
    const auto write = [&](const QByteArray& bytes) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(store.path()).absolutePath()));
        QFile file(store.path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    };
    // Returns the raw bytes, since OnDisk() reports a failure for a file that does not parse, and
    // here every byte has to be unchanged.
    const auto onDisk = [&] {
        QFile file(store.path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    write(handWritten);
    ASSERT_TRUE(store.Load());
    ASSERT_TRUE(window.fileProblemBar()->isVisible());
    EXPECT_TRUE(window.fileProblemBar()->text().startsWith(QStringLiteral("The file could not be read: ") +
                                                           store.path() + QStringLiteral(": line 3, column 2: ")))
        << window.fileProblemBar()->text().toStdString();
    for (const char* button : {"Add\u2026", "Import\u2026", "Export\u2026", "Delete"}) {
        EXPECT_FALSE(window.button(QString::fromUtf8(button))->isEnabled()) << button;
    }
    // A change from anywhere is refused, and the file stays as it was.
    const auto refused = store.Change([](ReplyRules& rules) { return rules.Add(ReplyRule{}); });
    // Asserted before it is dereferenced in the next line.
    ASSERT_TRUE(refused.refused);
    EXPECT_TRUE(refused.refused->startsWith(QStringLiteral("Not changed: ")));
    EXPECT_EQ(onDisk(), handWritten);

    // Mended, and read again.
    write(QByteArray(handWritten).replace("}},\n]}", "}}\n]}"));
    // The replacement took out the comma after the last rule, and the window notices only when it
    // is told to read again.
    window.fileProblemBar()->readAgainButton()->click();
    EXPECT_FALSE(window.fileProblemBar()->isVisible());
    EXPECT_EQ(window.tree()->topLevelItemCount(), 1);
    EXPECT_TRUE(window.button(QStringLiteral("Add\u2026"))->isEnabled());

    // Broken again, and replaced: kept beside first.
    write(handWritten);
    window.fileProblemBar()->readAgainButton()->click();
    ASSERT_TRUE(window.fileProblemBar()->isVisible());
    services.answers << QStringLiteral("Replace");
    window.fileProblemBar()->replaceButton()->click();
    // The old file is kept under its full name with ".bak" added, byte for byte, fault included.
    QFile kept(store.path() + QStringLiteral(".bak"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), handWritten);
    EXPECT_FALSE(window.fileProblemBar()->isVisible());
    EXPECT_EQ(window.notice(),
              QStringLiteral("Started afresh; the file that could not be read is kept as ") + kept.fileName());
    // The bar is gone and the store takes changes again. The count of 1 shows that nothing from
    // the faulty file was carried over.
    AddRule(QStringLiteral("pong"), 1, QStringLiteral("ping"), 0, QStringLiteral("pong"));
    EXPECT_EQ(OnDisk().size(), 1u);
}

TEST_F(ReplyRulesWindowTest, TheSwitchIsTheOwnersToKeep) {
    QSignalSpy toggles(&window, &ReplyRulesWindow::replyingToggled);
    // Setting the switch from code checks the box but emits nothing, so an owner that reports its
    // state to the window does not get its own change back as a request.
    window.SetReplying(true);
    EXPECT_TRUE(window.replyingBox()->isChecked());
    EXPECT_EQ(toggles.size(), 0);
    // Clicks near the left edge, where the box itself is drawn. The middle of the widget may lie
    // outside the part that reacts when the widget is wider than its label.
    QTest::mouseClick(window.replyingBox(), Qt::LeftButton, {}, QPoint(5, window.replyingBox()->height() / 2));
    ASSERT_EQ(toggles.size(), 1);
    // The box was checked by the code above, so the user's click asks for false.
    EXPECT_FALSE(toggles[0][0].toBool());
}

// At its default size the window shows the user's guide's example rules whole.
// A longer value is cut short on one line, its line breaks as escapes, with
// the whole value in its tooltip, and never pushes the counts out of sight.
TEST_F(ReplyRulesWindowTest, ValuesShowWholeOrOnOneLineWithTheWholeInTheirTooltip) {
    // Writes the text to a file, closes it so that it is complete, and lets the window import it
    // as the user's choice.
    const auto import = [&](const char* name, const QByteArray& rules) {
        const QString path = services.FilePath(QString::fromLatin1(name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(rules);
        file.close();
        services.nextOpenFile = path;
        window.button(QStringLiteral("Import\u2026"))->click();
    };
    import("example.json", R"-({"wirelark": 1, "rules": [
   {"name": "pong", "match": {"contains": "ping"}, "reply": {"form": "text", "data": "pong"}},
   {"name": "modbus", "match": {"hex_prefix": "01 03"}, "reply": {"form": "hex", "data": "01 03 02 00 2A {crc16-modbus}"}, "delay_ms": 5},
   {"name": "version", "match": {"regex": "^ver\\?([0-9]+)"}, "reply": {"form": "escapes", "data": "v1.$1\r\n"}, "once": true},
   {"name": "off", "match": {"hex_mask": "02 ?? 03"}, "reply": {"form": "hex", "data": "06"}, "enabled": false}]})-");
    QTreeWidget* tree = window.tree();
    ASSERT_EQ(tree->topLevelItemCount(), 4);
    // The width each column's values need, as the view measures them.
    const QAbstractItemView* view = tree;
    for (int column = 0; column < 5; ++column) {
        EXPECT_GE(tree->columnWidth(column), view->sizeHintForColumn(column)) << column;
    }
    // The cell shows the line break as the four characters \r\n, while the tooltip holds a real
    // carriage return and line feed.
    EXPECT_EQ(tree->topLevelItem(2)->text(2), QStringLiteral("escapes: v1.$1\\r\\n"));
    EXPECT_EQ(tree->topLevelItem(2)->toolTip(2), QStringLiteral("escapes: v1.$1\r\n"));

    const QString name(100, QLatin1Char('n'));
    // The tab and the line break are JSON escapes in the file, so the parsed value holds the real
    // characters: 10 before the run of x, 300 of them and 2 after, 312 in all.
    const QString data = QStringLiteral("STATUS OK\t") + QString(300, QLatin1Char('x')) + QStringLiteral("\r\n");
    import("long.json", QStringLiteral(R"-({"wirelark": 1, "rules": [
   {"name": "%1", "match": {"contains": "%2"}, "reply": {"form": "text", "data": "STATUS OK\t%2\r\n"}}]})-")
                            .arg(name, QString(300, QLatin1Char('x')))
                            .toUtf8());
    // Four rules were shown before, so a count of 1 means that this import replaces the list and
    // does not add to it.
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* item = tree->topLevelItem(0);
    EXPECT_EQ(item->text(2),
              QStringLiteral("text: STATUS OK\\t") + QString(300, QLatin1Char('x')) + QStringLiteral("\\r\\n"));
    EXPECT_EQ(item->toolTip(0), name);
    EXPECT_EQ(item->toolTip(2), QStringLiteral("text: ") + data);
    // The counts stay whole and in sight.
    EXPECT_LE(tree->header()->sectionViewportPosition(4) + view->sizeHintForColumn(4), tree->viewport()->width());
}

}  // namespace
