// The "Saved Datagrams" window on the offscreen platform, over a list file in
// a temporary directory, its questions and file choices answered by the
// test.
#include "ui/savedlist/SavedDatagramsWindow.h"

#include "TestServices.h"
#include "WaitFor.h"
#include "ui/dialogkit/FileProblemBar.h"
#include "ui/repeat/RepeatDialog.h"
#include "ui/savedlist/SavedEntryDialog.h"
#include "ui/savedlist/SavedListFile.h"
#include "ui/savedlist/SavedListStore.h"
#include "ui/savedlist/SequenceStepDialog.h"
#include "ui/savedlist/SequenceStepsEditor.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Column = SavedDatagramsWindow::Column;
using Kind = SequenceStepDialog::Kind;

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the folder, drops any old content and checks that every byte was taken. A failed ASSERT
// returns from this helper only, so the test that called it goes on.
void WriteAll(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// A list written by hand, with the one fault that makes it no JSON: a comma
// after its last entry.
constexpr const char* HandWritten = R"({"wirelark": 1, "entries": [
   {"name": "ping", "form": "text", "data": "ping"},
   {"name": "reset", "form": "hex", "data": "01 06 00 01 00 03 {crc16-modbus}"},
]}
)";

// Drops the comma after the last entry and nothing else, so the mended text holds the same two
// entries, "ping" and "reset".
QByteArray Mended() {
    return QByteArray(HandWritten).replace("},\n]}", "}\n]}");
}

// Two datagrams and a sequence, and one that sends the sequence.
constexpr const char* Boot = R"({"wirelark": 1, "entries": [
   {"name": "ping", "form": "text", "data": "ping"},
   {"name": "reset", "form": "hex", "data": "01 06"},
   {"name": "boot", "steps": [{"send": "ping"}, {"wait_ms": 200}%1]},
   {"name": "loop", "steps": [{"send": "boot"}]}]}
)";

// Path() is called while the store is being built and asks the services for a folder, so the
// services have to be declared before the store. The window is made later, by Open, and as the
// last member it is destroyed before the store it was given.
class SavedDatagramsWindowTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(services.isValid()); }

    QString Path() const { return services.FilePath(QStringLiteral("Corvane/wirelark-list.json")); }

    // Opens the window on the list file as it is, as the terminal does.
    SavedDatagramsWindow& Open(const QByteArray& file) {
        // The order matters: the file has to be there before the store loads it, and the store has
        // to be loaded before the window is built on it. Load's result is not looked at, because
        // some tests open a broken file on purpose.
        WriteAll(Path(), file);
        store.Load();
        window = std::make_unique<SavedDatagramsWindow>(store, services.dialogs, nullptr);
        window->show();
        // An EXPECT, since the fatal checks need a function that returns nothing and this one
        // returns the window.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }

    SavedList OnDisk() const {
        // Parses the file itself, so a test sees what was written and not what the store holds in
        // memory.
        const auto read = SavedListFile::Read(Path());
        EXPECT_TRUE(std::holds_alternative<SavedList>(read));
        return std::holds_alternative<SavedList>(read) ? std::get<SavedList>(read) : SavedList();
    }

    // Reads the names from the rows of the tree, which shows that the view followed a change, and
    // in which order.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (int row = 0; row < window->tree()->topLevelItemCount(); ++row) {
            names.push_back(window->tree()->topLevelItem(row)->text(Column::NameColumn).toStdString());
        }
        return names;
    }

    // The texts of a row's columns, from the key to the destination.
    static QStringList Row(const QTreeWidgetItem* item) {
        QStringList texts;
        for (int column = 0; column < Column::ColumnCount; ++column) {
            texts << item->text(column);
        }
        return texts;
    }

    // Qt ignores click() on a disabled button without a word, so the state is checked first.
    // Otherwise a test would fail later, far from the cause.
    void Click(const QString& button) {
        QPushButton* found = window->button(button);
        ASSERT_NE(found, nullptr) << button.toStdString();
        ASSERT_TRUE(found->isEnabled()) << button.toStdString();
        found->click();
    }

    // Makes an entry's row current, or one of its steps when a step is given. Both count from 0,
    // while the texts the user sees count steps from 1.
    void Choose(int entry, std::optional<int> step = std::nullopt) {
        QTreeWidgetItem* item = window->tree()->topLevelItem(entry);
        window->tree()->setCurrentItem(step ? item->child(*step) : item);
    }

    TestServices services;
    SavedListStore store{Path()};
    std::unique_ptr<SavedDatagramsWindow> window;
};

TEST_F(SavedDatagramsWindowTest, AFileThatWasNotReadIsNeverWrittenOverAndIsReadAgainOnceMended) {
    auto& list = Open(HandWritten);
    // It says that it could not be read, where and why, and changes nothing.
    ASSERT_TRUE(list.fileProblemBar()->isVisible());
    // The fourth line is "]}". With a comma before it the parser wants another entry and stops
    // after the bracket, at column 2.
    EXPECT_TRUE(list.fileProblemBar()->text().startsWith(QStringLiteral("The file could not be read: ") + Path() +
                                                         QStringLiteral(": line 4, column 2: not valid JSON")))
        << list.fileProblemBar()->text().toStdString();
    EXPECT_EQ(list.tree()->topLevelItemCount(), 0);
    for (const char* button : {"Add\u2026", "Add Sequence\u2026", "Delete", "Import\u2026", "Export\u2026"}) {
        EXPECT_FALSE(list.button(QString::fromUtf8(button))->isEnabled()) << button;
    }

    // "Save to List..." in the terminal asks the window to add: refused.
    list.AskToAdd(SavedEntry{"new", std::nullopt, SavedDatagram{SendBytesForm::Text, "x"}});
    // AskToAdd opens the dialog even though the list cannot be changed. The refusal comes only
    // when the dialog is accepted.
    ASSERT_NE(list.entryDialog(), nullptr);
    list.entryDialog()->accept();
    // Still open after accept(), so what the user typed is not lost with the refusal.
    ASSERT_NE(list.entryDialog(), nullptr);
    EXPECT_TRUE(list.entryDialog()->problemLabel()->text().startsWith(QStringLiteral("Not changed: ") + Path()))
        << list.entryDialog()->problemLabel()->text().toStdString();
    list.entryDialog()->reject();
    EXPECT_EQ(ReadAll(Path()), QByteArray(HandWritten));

    // Read again while still wrong: still refused, still kept.
    Click(QStringLiteral("Read Again"));
    EXPECT_TRUE(list.fileProblemBar()->isVisible());
    EXPECT_EQ(ReadAll(Path()), QByteArray(HandWritten));

    // Mended by the user, and read again: the list is back and changes go to
    // the file.
    WriteAll(Path(), Mended());
    // Nothing watches the file here: the window takes up the mended text when the button is
    // pressed.
    Click(QStringLiteral("Read Again"));
    EXPECT_FALSE(list.fileProblemBar()->isVisible());
    EXPECT_EQ(Names(), (std::vector<std::string>{"ping", "reset"}));
    Choose(0);
    Click(QStringLiteral("Move Down"));
    // "ping" went from place 0 to place 1, and the file has the new order without any separate
    // saving.
    EXPECT_EQ(OnDisk().entries()[1].name, "ping");
    // A copy is made only when the file is replaced. Mending it and reading it again leaves none.
    EXPECT_FALSE(QFileInfo::exists(Path() + QStringLiteral(".bak")));
}

// Replacing keeps the file beside, never over an older copy; answered
// Cancel, it does nothing.
TEST_F(SavedDatagramsWindowTest, ReplacingAFileThatWasNotReadKeepsItBesideFirst) {
    auto& list = Open(HandWritten);
    Click(QStringLiteral("Replace File\u2026"));
    // No answer was queued, and the question then counts as cancelled, so the bar and the file are
    // as before.
    ASSERT_EQ(services.questions.size(), 1);
    EXPECT_TRUE(services.questions[0].contains(QStringLiteral("wirelark-list.json.bak")));
    EXPECT_TRUE(list.fileProblemBar()->isVisible());
    EXPECT_EQ(ReadAll(Path()), QByteArray(HandWritten));

    // The second file is valid JSON but still not read, so it takes the same way as the broken
    // one. As ".bak" is taken by then, its copy goes to ".bak2".
    const struct {
        const char* file;
        const char* keptAs;
    } cases[] = {{HandWritten, ".bak"}, {"{\"wirelark\": 2}", ".bak2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keptAs);
        WriteAll(Path(), c.file);
        // In the second round the store holds the fresh list from the first, so it has to read
        // again before the new text on disk is seen as a problem.
        Click(QStringLiteral("Read Again"));
        ASSERT_TRUE(list.fileProblemBar()->isVisible());
        // Queued before the click, since the question comes up and is answered while the click is
        // handled.
        services.answers << QStringLiteral("Replace");
        Click(QStringLiteral("Replace File\u2026"));
        const QString kept = Path() + QString::fromLatin1(c.keptAs);
        EXPECT_EQ(ReadAll(kept), QByteArray(c.file));
        EXPECT_TRUE(list.notice().endsWith(QStringLiteral("kept as ") + kept)) << list.notice().toStdString();
        EXPECT_FALSE(list.fileProblemBar()->isVisible());
        // The replaced file is a valid list without entries, not a missing file: OnDisk() would
        // report that as a failure.
        EXPECT_EQ(OnDisk().size(), 0u);
    }
    // Checked after the loop, when the second copy has been made, to show that it did not
    // overwrite the first.
    EXPECT_EQ(ReadAll(Path() + QStringLiteral(".bak")), QByteArray(HandWritten));

    list.AskToAdd(SavedEntry{"new", std::nullopt, SavedDatagram{SendBytesForm::Text, "x"}});
    list.entryDialog()->accept();
    // The dialog goes away only once events are handled after accept(), so the test waits for it
    // and does not check at once.
    ASSERT_TRUE(WaitFor([&] { return list.entryDialog() == nullptr; }));
    EXPECT_EQ(OnDisk().entries()[0].name, "new");
}

TEST_F(SavedDatagramsWindowTest, ASequencesStepsShowBelowItAndTheEntriesShowTheirKeys) {
    QByteArray file =
        QString::fromLatin1(Boot)
            .arg(QStringLiteral(R"(, {"send": {"form": "escapes", "data": "go\r\n", "to": "10.0.0.7:502"}},
      {"expect": {"hex_prefix": "06 01", "within_ms": 500}})"))
            .toUtf8();
    // Adds seven entries to the four of the text, 11 in all. Only the end of the file has "]}"
    // right before a line break, so each round extends the list there and leaves the same ending
    // for the next.
    for (int more = 0; more < 7; ++more) {
        file.replace(
            "]}\n",
            QStringLiteral(",\n{\"name\": \"n%1\", \"form\": \"text\", \"data\": \"x\"}]}\n").arg(more).toUtf8());
    }
    auto& list = Open(file);
    QTreeWidget* tree = list.tree();
    ASSERT_EQ(tree->topLevelItemCount(), 11);
    EXPECT_EQ(Row(tree->topLevelItem(0)), (QStringList{"Ctrl+1", "ping", "Text", "ping", ""}));
    // Keys go to the first nine entries by place. Index 8 is the ninth and gets Ctrl+9, and index
    // 9 gets an empty cell.
    EXPECT_EQ(tree->topLevelItem(8)->text(Column::KeyColumn), QStringLiteral("Ctrl+9"));
    EXPECT_EQ(tree->topLevelItem(9)->text(Column::KeyColumn), QString());
    QTreeWidgetItem* boot = tree->topLevelItem(2);
    // Two steps stand in the text and two more were put in at its %1, so the row counts four.
    EXPECT_EQ(Row(boot), (QStringList{"Ctrl+3", "boot", "Sequence", "4 step(s)", ""}));
    ASSERT_EQ(boot->childCount(), 4);
    const QStringList steps[] = {
        {"", "step 1", "send", "'ping'", ""},
        {"", "step 2", "wait", "200 ms", ""},
        {"", "step 3", "send", "Text with Escapes: go\\r\\n", "10.0.0.7:502"},
        {"", "step 4", "expect", "a reply starting with 06 01 within 500 ms", ""},
    };
    for (int step = 0; step < 4; ++step) {
        EXPECT_EQ(Row(boot->child(step)), steps[step]);
    }
    // The cell above spells out the line break to stay on one line, while the tooltip has the real
    // characters.
    EXPECT_EQ(boot->child(2)->toolTip(Column::DataColumn), QStringLiteral("Text with Escapes: go\r\n"));

    // On a step, "Send" runs its sequence.
    std::vector<std::size_t> sent;
    QObject::connect(&list, &SavedDatagramsWindow::sendRequested, [&](std::size_t index) { sent.push_back(index); });
    // Picks the wait inside "boot", a step that sends nothing itself. The signal still carries 2,
    // the place of the sequence in the list.
    Choose(2, 1);
    Click(QStringLiteral("Send"));
    EXPECT_EQ(sent, std::vector<std::size_t>{2});
}

// "Repeat..." asks how often and how many times for a datagram, how many
// passes for a sequence, and asks its owner by the entry's place.
TEST_F(SavedDatagramsWindowTest, RepeatAsksHowOftenForADatagramAndHowManyPassesForASequence) {
    // An empty argument removes the %1, which leaves "boot" with its two steps, a send and a wait.
    auto& list = Open(QString::fromLatin1(Boot).arg(QString()).toUtf8());
    QSignalSpy asked(&list, &SavedDatagramsWindow::repeatRequested);
    const struct {
        int row;
        const char* title;
        bool interval;
        int intervalMs;
        int count;
    } cases[] = {
        {1, "Repeat 'reset'", true, 250, 3},
        // The interval asked last stays for the next datagram.
        {2, "Loop 'boot'", false, 250, 0},
        {3, "Loop 'loop'", false, 250, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Choose(c.row);
        Click(QStringLiteral("Repeat\u2026"));
        RepeatDialog* dialog = list.repeatDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->windowTitle(), QString::fromLatin1(c.title));
        // isVisibleTo asks whether the box was hidden within its dialog. A sequence has no
        // interval of its own to ask for, so the box is hidden there.
        EXPECT_EQ(dialog->intervalBox()->isVisibleTo(dialog), c.interval);
        if (c.interval) {
            dialog->intervalBox()->setValue(c.intervalMs);
        }
        dialog->countBox()->setValue(c.count);
        dialog->accept();
        ASSERT_EQ(asked.size(), 1);
        // Taking the request out empties the spy, so each case can expect exactly one.
        const QList<QVariant> request = asked.takeFirst();
        EXPECT_EQ(request[0].value<std::size_t>(), static_cast<std::size_t>(c.row));
        // For the two sequences the box is hidden and not set, yet the 250 entered for "reset" is
        // what the signal carries.
        EXPECT_EQ(request[1].value<std::int64_t>(), c.intervalMs);
        EXPECT_EQ(request[2].value<std::uint64_t>(), static_cast<std::uint64_t>(c.count));
    }
}

// The log pane's lines are selected and copied from the keyboard, and saved
// whole through a rename, the file's folder made; a save that cannot be made
// says why and leaves no file.
TEST_F(SavedDatagramsWindowTest, TheRunLogIsCopiedAndSavedWhole) {
    auto& list = Open(QString::fromLatin1(Boot).arg(QString()).toUtf8());
    QPushButton* save = list.button(QStringLiteral("Save Log\u2026"));
    ASSERT_NE(save, nullptr);
    // There is nothing to save before the first line is logged, and the button becomes usable once
    // lines have been added.
    EXPECT_FALSE(save->isEnabled());
    const QStringList lines{
        QStringLiteral("'boot' started at 10:00:00, 2 passes"),
        QStringLiteral("pass 1 of 2"),
        QStringLiteral("step 1: sent 'ping', 4 bytes"),
        QStringLiteral("step 2 of 'boot' in pass 1 of 2: no reply containing 'OK' within 50 ms; \"ERR\\r\\n\" "
                       "(5 bytes) from 127.0.0.1:5000 after 1.000 ms arrived instead"),
        QStringLiteral("'boot' failed at step 2 in pass 1 of 2: 1 sent"),
    };
    for (const QString& line : lines) {
        list.AppendLog(line);
    }
    EXPECT_TRUE(save->isEnabled());

    QPlainTextEdit* pane = list.logPane();
    pane->setFocus();
    QTest::keyClick(pane, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(pane, Qt::Key_C, Qt::ControlModifier);
    // The clipboard gets the lines with breaks between them and none at the end. The saved file
    // below ends its last line with one as well.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), lines.join(QLatin1Char('\n')));

    // The name has no suffix and its folder does not exist yet. The save adds ".txt" and makes the
    // folder.
    services.nextSaveFile = services.FilePath(QStringLiteral("logs/boot"));
    Click(QStringLiteral("Save Log\u2026"));
    const QString saved = services.FilePath(QStringLiteral("logs/boot.txt"));
    EXPECT_EQ(list.notice(), QStringLiteral("Log saved to %1").arg(saved));
    EXPECT_EQ(ReadAll(saved), (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());

    // A plain file takes the name that the next save needs for a folder, so the folder cannot be
    // made on any system and the save has to fail.
    WriteAll(services.FilePath(QStringLiteral("blocker")), "a file where a folder would be");
    services.nextSaveFile = services.FilePath(QStringLiteral("blocker/boot.txt"));
    Click(QStringLiteral("Save Log\u2026"));
    EXPECT_TRUE(list.notice().startsWith(QStringLiteral("Log not saved: "))) << list.notice().toStdString();
    EXPECT_FALSE(QFileInfo::exists(services.nextSaveFile));
}

// The step dialog reads what it was given as the file reads a step, and the
// sequence is checked as the file's are: each refusal is the file's message
// for the same step.
TEST_F(SavedDatagramsWindowTest, AStepIsRefusedInTheWordsAFileWithItWouldBe) {
    // Each case gives one faulty step twice: as input to the dialog and as the JSON for the same
    // step. The expected message is not written down here but taken from the file's parser, so the
    // two cannot drift apart unnoticed.
    const struct {
        const char* name;
        std::function<void(SequenceStepDialog&)> fill;
        const char* inFile;
    } cases[] = {
        {"no regular expression",
         [](SequenceStepDialog& step) {
             step.kindBox()->setCurrentIndex(static_cast<int>(Kind::Expect));
             // In this box 1 is a hex prefix and 2 a regular expression. The case of an empty
             // expect leaves the box alone and matches "contains" in its JSON, along with a time
             // of 500 ms.
             step.matchBox()->setCurrentIndex(2);
             step.matchTextBox()->setText(QStringLiteral("a(b"));
         },
         R"({"expect": {"regex": "a(b", "within_ms": 500}})"},
        {"a hex prefix that is no hex",
         [](SequenceStepDialog& step) {
             step.kindBox()->setCurrentIndex(static_cast<int>(Kind::Expect));
             step.matchBox()->setCurrentIndex(1);
             // The second byte has only one digit, so the text cannot be split into whole bytes.
             step.matchTextBox()->setText(QStringLiteral("06 0"));
         },
         R"({"expect": {"hex_prefix": "06 0", "within_ms": 500}})"},
        {"an empty expect",
         [](SequenceStepDialog& step) { step.kindBox()->setCurrentIndex(static_cast<int>(Kind::Expect)); },
         R"({"expect": {"contains": "", "within_ms": 500}})"},
        {"an unknown token",
         [](SequenceStepDialog& step) {
             step.kindBox()->setCurrentIndex(static_cast<int>(Kind::SendDatagram));
             step.formBox()->setCurrentIndex(2);
             step.dataBox()->setText(QStringLiteral("01 {crc17}"));
         },
         R"({"send": {"form": "hex", "data": "01 {crc17}"}})"},
        {"a destination without a port",
         [](SequenceStepDialog& step) {
             // The form is left as the dialog offers it, and the JSON for this case names it as
             // text.
             step.kindBox()->setCurrentIndex(static_cast<int>(Kind::SendDatagram));
             step.dataBox()->setText(QStringLiteral("go"));
             step.toBox()->setText(QStringLiteral("10.0.0.7"));
         },
         R"({"send": {"form": "text", "data": "go", "to": "10.0.0.7"}})"},
        {"a loop", [](SequenceStepDialog& step) { step.entryBox()->setCurrentText(QStringLiteral("loop")); },
         R"({"send": "loop"})"},
    };
    auto& list = Open(QString::fromLatin1(Boot).arg(QString()).toUtf8());
    Choose(2, 1);
    Click(QStringLiteral("Edit\u2026"));
    SavedEntryDialog* entry = list.entryDialog();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->windowTitle(), QStringLiteral("Edit a Sequence"));
    SequenceStepsEditor* editor = entry->stepsEditor();
    ASSERT_NE(editor, nullptr);
    // The step chosen in the window is the one chosen here; a new step
    // comes after it.
    EXPECT_EQ(editor->tree()->currentItem(), editor->tree()->topLevelItem(1));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The faulty step is put in after the two steps of "boot" and so is step 3 there. In the
        // editor step 2 is chosen and a new one goes after it, so it is step 3 as well. Messages
        // that name a step's number therefore agree. Sending "loop" is refused because "loop"
        // sends "boot" again.
        const auto read = SavedListFile::Parse(
            QString::fromLatin1(Boot).arg(QStringLiteral(", ") + QString::fromUtf8(c.inFile)).toUtf8());
        ASSERT_TRUE(std::holds_alternative<ListFileError>(read));
        editor->button(QStringLiteral("Add Step\u2026"))->click();
        SequenceStepDialog* step = editor->stepDialog();
        ASSERT_NE(step, nullptr);
        EXPECT_EQ(step->windowTitle(), QStringLiteral("Add a Step"));
        c.fill(*step);
        step->accept();
        // The same dialog has to be still open. If the step was accepted, the editor would have
        // let go of it.
        ASSERT_EQ(editor->stepDialog(), step) << "taken";
        EXPECT_EQ(step->problemLabel()->text(), std::get<ListFileError>(read).message);
        step->reject();
        ASSERT_TRUE(WaitFor([&] { return editor->stepDialog() == nullptr; }));
    }
    // None of the refused steps found its way into the sequence.
    EXPECT_EQ(editor->steps().size(), 2u);
    entry->reject();
    // The file still has the layout it was written with by hand, so it was not even rewritten with
    // equal content.
    EXPECT_EQ(ReadAll(Path()), QString::fromLatin1(Boot).arg(QString()).toUtf8());
}

TEST_F(SavedDatagramsWindowTest, StepsAreAddedEditedMovedAndDeletedAndKeptOnOk) {
    auto& list = Open(QString::fromLatin1(Boot).arg(QString()).toUtf8());
    Choose(2);
    Click(QStringLiteral("Edit\u2026"));
    SavedEntryDialog* entry = list.entryDialog();
    ASSERT_NE(entry, nullptr);
    SequenceStepsEditor* editor = entry->stepsEditor();
    // Adds a step through the dialog and expects it to be taken. The problem text is read before
    // the wait, as the dialog may be gone after it.
    const auto addStep = [&](const std::function<void(SequenceStepDialog&)>& fill) {
        editor->button(QStringLiteral("Add Step\u2026"))->click();
        SequenceStepDialog* step = editor->stepDialog();
        ASSERT_NE(step, nullptr);
        fill(*step);
        step->accept();
        EXPECT_EQ(step->problemLabel()->text(), QString());
        ASSERT_TRUE(WaitFor([&] { return editor->stepDialog() == nullptr; }));
    };
    // Nothing chosen: at the end.
    editor->tree()->setCurrentItem(nullptr);
    addStep([](SequenceStepDialog& step) {
        step.kindBox()->setCurrentIndex(static_cast<int>(Kind::SendDatagram));
        step.formBox()->setCurrentIndex(1);
        // The text holds a backslash and a letter, not a line break: the form's escapes stay as
        // typed, and the expected step below has the same characters.
        step.dataBox()->setText(QStringLiteral("go {seq}\\r\\n"));
        step.toBox()->setText(QStringLiteral("127.0.0.1:5000"));
    });
    addStep([](SequenceStepDialog& step) {
        step.kindBox()->setCurrentIndex(static_cast<int>(Kind::Expect));
        step.matchTextBox()->setText(QStringLiteral("OK"));
        step.withinBox()->setValue(750);
    });
    // Edited in place: the wait becomes 50 ms.
    editor->Select(1);
    editor->button(QStringLiteral("Edit Step\u2026"))->click();
    ASSERT_NE(editor->stepDialog(), nullptr);
    EXPECT_EQ(editor->stepDialog()->kindBox()->currentIndex(), static_cast<int>(Kind::Wait));
    // The dialog opens with the step's present values: the kind of the step and the 200 ms from
    // the file.
    EXPECT_EQ(editor->stepDialog()->waitBox()->value(), 200);
    editor->stepDialog()->waitBox()->setValue(50);
    editor->stepDialog()->accept();
    ASSERT_TRUE(WaitFor([&] { return editor->stepDialog() == nullptr; }));
    // The send of "ping" goes last, then the wait is deleted.
    editor->Select(0);
    // The order was ping, wait, go, expect. Three moves without choosing again carry "ping" past
    // the other three, which works only if the selection follows the moved step.
    for (int down = 0; down < 3; ++down) {
        editor->button(QStringLiteral("Move Down"))->click();
    }
    editor->Select(0);
    // The wait, now first, is taken out, which leaves go, expect and ping, the order expected at
    // the end.
    editor->button(QStringLiteral("Delete Step"))->click();
    // Nothing is kept before OK.
    EXPECT_EQ(store.list().Find("boot")->steps()->size(), 2u);
    entry->accept();
    EXPECT_EQ(entry->problemLabel()->text(), QString());
    ASSERT_TRUE(WaitFor([&] { return list.entryDialog() == nullptr; }));

    const SequenceSteps expected = {
        SendDatagramStep{{SendBytesForm::TextWithEscapes, "go {seq}\\r\\n"}, HostAndPort{"127.0.0.1", 5000}},
        ExpectStep{ReplyMatch::Contains("OK"), 750},
        SendEntryStep{"ping"},
    };
    EXPECT_EQ(*store.list().Find("boot")->steps(), expected);
    // The store and the file are compared with the same steps, since OK has to change both.
    EXPECT_EQ(*OnDisk().Find("boot")->steps(), expected);
    EXPECT_EQ(list.tree()->topLevelItem(2)->child(2)->text(Column::DataColumn), QStringLiteral("'ping'"));
}

TEST_F(SavedDatagramsWindowTest, ANewSequenceIsAddedWithItsStepsAndNeedsOne) {
    auto& list = Open(QString::fromLatin1(Boot).arg(QString()).toUtf8());
    Click(QStringLiteral("Add Sequence\u2026"));
    SavedEntryDialog* entry = list.entryDialog();
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->windowTitle(), QStringLiteral("Add a Sequence"));
    const QString name = QStringLiteral("bring up the boards of rack 12");
    entry->nameBox()->setText(name);
    entry->accept();
    // The sequence is refused while it has no steps, and the dialog stays open with the name
    // typed, so the steps can be added next.
    EXPECT_EQ(entry->problemLabel()->text().toStdString(), "sequence '" + name.toStdString() + "' has no steps");

    // The step dialog names the step by the sequence's name as typed; every
    // entry of the list may be sent.
    entry->stepsEditor()->button(QStringLiteral("Add Step\u2026"))->click();
    SequenceStepDialog* step = entry->stepsEditor()->stepDialog();
    ASSERT_NE(step, nullptr);
    // The choices are the four entries already in the list: ping, reset, boot and loop. The
    // sequence being made is not among them.
    ASSERT_EQ(step->entryBox()->count(), 4);
    step->entryBox()->setCurrentText(QStringLiteral("boot"));
    step->accept();
    ASSERT_TRUE(WaitFor([&] { return entry->stepsEditor()->stepDialog() == nullptr; }));
    entry->accept();
    ASSERT_TRUE(WaitFor([&] { return list.entryDialog() == nullptr; }));
    // A new entry goes to the end of the list, and nullopt says that it has no destination of its
    // own.
    EXPECT_EQ(OnDisk().entries().back(),
              (SavedEntry{name.toStdString(), std::nullopt, SequenceSteps{SendEntryStep{"boot"}}}));
}

// The file's own "ping" clashes with the list's; its "check" sends "boot",
// which only the list holds.
TEST_F(SavedDatagramsWindowTest, ImportJoinsByNameAsTheUserSaysAndSaysWhatItDid) {
    constexpr const char* List = R"({"wirelark": 1, "entries": [
   {"name": "ping", "form": "text", "data": "ping"},
   {"name": "boot", "steps": [{"send": "ping"}]}]}
)";
    auto& list = Open(List);
    const QString imported = services.FilePath(QStringLiteral("board.json"));
    WriteAll(imported, R"({"wirelark": 1, "entries": [
   {"name": "ping", "form": "hex", "data": "70 69"},
   {"name": "check", "steps": [{"send": "ping"}, {"send": "boot"}]}]})");
    // The form tells whose "ping" is in the list afterwards: hex is the imported one and text the
    // list's own. A null in checkSends marks the case in which nothing is imported, so there is no
    // "check" to look at.
    const struct {
        const char* answer;
        std::vector<std::string> names;
        SendBytesForm ping;
        const char* checkSends;
        QString notice;
    } cases[] = {
        {"Replace",
         {"ping", "boot", "check"},
         SendBytesForm::HexBytes,
         "ping",
         QStringLiteral("Imported from %1: added 'check'; replaced 'ping'.").arg(imported)},
        {"Keep Both",
         {"ping", "boot", "ping (2)", "check"},
         SendBytesForm::Text,
         "ping (2)",
         QStringLiteral("Imported from %1: added 'check'; added 'ping (2)' beside the list's own.").arg(imported)},
        {"Skip",
         {"ping", "boot", "check"},
         SendBytesForm::Text,
         "ping",
         QStringLiteral("Imported from %1: added 'check'; skipped 'ping'.").arg(imported)},
        {"Cancel", {"ping", "boot"}, SendBytesForm::Text, nullptr, QStringLiteral("Not imported: cancelled")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        // Clears the questions of the case before, so that the count below is this case's alone.
        services.questions.clear();
        services.answers = QStringList{QString::fromLatin1(c.answer)};
        services.nextOpenFile = imported;
        Click(QStringLiteral("Import\u2026"));
        ASSERT_EQ(services.questions.size(), 1);
        EXPECT_TRUE(
            services.questions[0].startsWith(QStringLiteral("1 entry(s) of board.json have names the list "
                                                            "holds: 'ping'.")))
            << services.questions[0].toStdString();
        EXPECT_EQ(list.notice(), c.notice);
        // A replaced entry keeps its place in the list, while added ones follow at the end in the
        // order of the imported file.
        EXPECT_EQ(Names(), c.names);
        const SavedList onDisk = OnDisk();
        EXPECT_EQ(onDisk, store.list());
        EXPECT_EQ(onDisk.Find("ping")->datagram()->form, c.ping);
        if (c.checkSends != nullptr) {
            // With "Keep Both" the imported "ping" becomes "ping (2)", and the step of "check"
            // that sent it has to follow the new name. Otherwise it would send the list's own
            // "ping".
            EXPECT_EQ(std::get<SendEntryStep>(onDisk.Find("check")->steps()->at(0)).entry, c.checkSends);
            // Undone, the list is as it was for the next case.
            QTest::keyClick(list.tree(), Qt::Key_Z, Qt::ControlModifier);
            EXPECT_EQ(list.notice(), QStringLiteral("Undone: imported from %1").arg(imported));
        }
        // The undo writes the file in the program's own layout, so the starting list is parsed and
        // formatted before the bytes are compared.
        EXPECT_EQ(ReadAll(Path()), SavedListFile::Format(std::get<SavedList>(SavedListFile::Parse(List))));
    }
}

TEST_F(SavedDatagramsWindowTest, DeleteAsksFirstAndCtrlZUndoesWhileTheWindowIsOpen) {
    auto& list = Open(QString::fromLatin1(Boot).arg(QString()).toUtf8());
    // Taken from the store and not from the file, because the file still has its hand-written
    // layout while the undo steps write the formatted one.
    const QByteArray original = SavedListFile::Format(store.list());
    const auto undo = [&] { QTest::keyClick(list.tree(), Qt::Key_Z, Qt::ControlModifier); };

    // Unanswered, the question is cancelled.
    Choose(1);
    Click(QStringLiteral("Delete"));
    EXPECT_EQ(services.questions.last(), QStringLiteral("Delete 'reset'?"));
    EXPECT_EQ(Names().size(), 4u);

    services.answers << QStringLiteral("Delete");
    Click(QStringLiteral("Delete"));
    EXPECT_EQ(Names(), (std::vector<std::string>{"ping", "boot", "loop"}));
    EXPECT_EQ(OnDisk().size(), 3u);
    EXPECT_EQ(list.notice(), QStringLiteral("Deleted 'reset' \u2014 Ctrl+Z undoes it"));

    // A step moves within its sequence, and goes.
    Choose(1, 0);
    Click(QStringLiteral("Move Down"));
    // The send was the first of two steps. Once it has moved down, the wait is in its place.
    EXPECT_TRUE(std::holds_alternative<WaitStep>(OnDisk().Find("boot")->steps()->at(0)));
    services.answers << QStringLiteral("Delete");
    Choose(1, 0);
    Click(QStringLiteral("Delete"));
    // The question counts steps from 1 and describes the one chosen, so index 0 reads as step 1,
    // now the wait.
    EXPECT_EQ(services.questions.last(), QStringLiteral("Delete step 1 of 'boot' (wait 200 ms)?"));
    EXPECT_EQ(OnDisk().Find("boot")->steps()->size(), 1u);

    services.answers << QStringLiteral("Delete");
    Choose(0);
    Click(QStringLiteral("Delete"));
    // The one step left in "boot" sends "ping". Deleting that entry would leave the step without
    // anything to send, so it is refused.
    EXPECT_EQ(list.notice(), QStringLiteral("Not deleted: 'ping' is sent by step 1 of 'boot'"));

    // Undo goes back from the newest change to the oldest. The refused deletion changed nothing,
    // so it has no turn here.
    for (const char* undone : {"deleted step 1 of 'boot'", "moved step 1 of 'boot'", "deleted 'reset'"}) {
        undo();
        EXPECT_EQ(list.notice(), QStringLiteral("Undone: ") + QString::fromUtf8(undone));
    }
    EXPECT_EQ(ReadAll(Path()), original);
    EXPECT_EQ(Names(), (std::vector<std::string>{"ping", "reset", "boot", "loop"}));
    undo();
    EXPECT_EQ(list.notice(), QStringLiteral("Nothing to undo"));

    // Once the window closed, what it did stays done.
    services.answers << QStringLiteral("Delete");
    Choose(1);
    Click(QStringLiteral("Delete"));
    // Closing gives up the changes that could be undone, although the same window object is shown
    // again. The deletion of "reset" therefore stays, and three of the four entries remain.
    list.close();
    list.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&list));
    undo();
    EXPECT_EQ(list.notice(), QStringLiteral("Nothing to undo"));
    EXPECT_EQ(OnDisk().size(), 3u);
}

}  // namespace
