/*
 * Shows a saved list as a tree and turns button presses into changes of the store behind it. Edits
 * go through Change, which applies them to the store and keeps a copy of the list from before for
 * Undo; an import keeps its own copy. The store's changed signal leads to Refill, which rebuilds
 * the rows from the list, so row numbers serve as indexes into the store's entries. Sending and
 * repeating are not done here: signals carry an entry's index to whoever listens. A refused change
 * comes back as text and ends in the notice or the entry dialog.
 */
#include "ui/savedlist/SavedDatagramsWindow.h"

#include "ui/dialogkit/CellText.h"
#include "ui/dialogkit/FileProblemBar.h"
#include "ui/jsonfile/JsonFile.h"
#include "ui/payload/SavedFormNames.h"
#include "ui/repeat/RepeatDialog.h"
#include "ui/savedlist/SavedEntryDialog.h"
#include "ui/savedlist/SavedListStore.h"
#include "ui/savedlist/SequenceStepText.h"
#include "ui/savedlist/SequenceStepsEditor.h"

#include <QAction>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHideEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <set>
#include <string>

namespace {

// Only marked for translation here; tr(ListFiles) looks the text up when a file dialog opens. The
// context has to stay the class's name, or tr will not find it.
const char* const ListFiles = QT_TRANSLATE_NOOP("SavedDatagramsWindow", "Saved lists (*.json)");
const char* const LogFiles = QT_TRANSLATE_NOOP("SavedDatagramsWindow", "Text (*.txt)");

// Undo keeps the window's last changes, each a copy of a list of a few
// kilobytes.
constexpr std::size_t MostUndoSteps = 100;

// The names as a notice lists them: quoted, the first few.
QString NameList(const std::vector<std::string>& names) {
    // Seven names give the first five and " and 2 more"; exactly five give no tail.
    constexpr std::size_t MostNamed = 5;
    QStringList quoted;
    for (std::size_t index = 0; index < names.size() && index < MostNamed; ++index) {
        quoted << QLatin1Char('\'') + QString::fromStdString(names[index]) + QLatin1Char('\'');
    }
    QString text = quoted.join(QStringLiteral(", "));
    if (names.size() > MostNamed) {
        text += SavedDatagramsWindow::tr(" and %n more", nullptr, static_cast<int>(names.size() - MostNamed));
    }
    return text;
}

QString Quoted(const std::string& name) {
    return QLatin1Char('\'') + QString::fromStdString(name) + QLatin1Char('\'');
}

// What an import did, in a sentence.
QString ImportText(const QString& path, const SavedListImport::Report& report) {
    // One part for each kind of outcome that occurred, joined by "; ", so an import that added 'a'
    // and skipped 'b' reads "added 'a'; skipped 'b'". Kinds with no names are left out.
    QStringList parts;
    if (!report.added.empty()) {
        parts << SavedDatagramsWindow::tr("added %1").arg(NameList(report.added));
    }
    if (!report.replaced.empty()) {
        parts << SavedDatagramsWindow::tr("replaced %1").arg(NameList(report.replaced));
    }
    if (!report.keptBoth.empty()) {
        // Each pair holds the imported name and the one it was given beside the list's own entry;
        // the notice names the second, which is what the user will find in the list.
        std::vector<std::string> kept;
        for (const auto& [imported, name] : report.keptBoth) {
            kept.push_back(name);
        }
        parts << SavedDatagramsWindow::tr("added %1 beside the list's own").arg(NameList(kept));
    }
    if (!report.skipped.empty()) {
        parts << SavedDatagramsWindow::tr("skipped %1").arg(NameList(report.skipped));
    }
    // Without this an import that touched nothing would end in a colon and a bare full stop.
    if (parts.isEmpty()) {
        parts << SavedDatagramsWindow::tr("no entries");
    }
    return SavedDatagramsWindow::tr("Imported from %1: %2.").arg(path, parts.join(QStringLiteral("; ")));
}

}  // namespace

// Counts from 0: index 0 gives Ctrl+1 and index 8 gives Ctrl+9. Beyond that the sum leaves the
// digit keys, so callers keep index below ShortcutEntries.
QKeySequence SavedDatagramsWindow::EntryShortcut(std::size_t index) {
    return QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + static_cast<int>(index)));
}

// Qt::Window makes this a window of its own although it has a parent. FileProblemActions runs in
// this list, before the tree, the notice and the undo steps exist, so it may only build its
// callbacks and must not touch those members.
SavedDatagramsWindow::SavedDatagramsWindow(SavedListStore& store, const DialogServices& services, QWidget* parent)
    : QWidget(parent, Qt::Window),
      store_(store),
      services_(services),
      fileProblem_(new FileProblemBar(services, FileProblemActions(), this)),
      tree_(new QTreeWidget(this)),
      notice_(new QLabel(this)),
      log_(new QPlainTextEdit(this)),
      buttons_(new QWidget(this)) {
    setWindowTitle(tr("Saved Datagrams"));
    tree_->setColumnCount(ColumnCount);
    tree_->setHeaderLabels({tr("Key"), tr("Name"), tr("Form"), tr("Data"), tr("To")});
    // The steps of a sequence hang below its name, the keys stay in a
    // column of their own.
    tree_->setTreePosition(NameColumn);
    // Lets the tree measure one row and take its height for the others, which holds as long as no
    // cell is given a taller content.
    tree_->setUniformRowHeights(true);
    tree_->setAllColumnsShowFocus(true);
    tree_->header()->setStretchLastSection(false);
    // The data column takes the width left over; the other columns are fitted to their contents by
    // Refill.
    tree_->header()->setSectionResizeMode(DataColumn, QHeaderView::Stretch);
    // Enter and a double click both activate a row; on a step, its
    // sequence.
    connect(tree_, &QTreeWidget::activated, this, &SavedDatagramsWindow::Send);
    notice_->setWordWrap(true);
    notice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    log_->setReadOnly(true);
    // Read-only, and still selected and copied from the keyboard.
    log_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Past this many lines the document drops its oldest ones as new ones arrive.
    log_->setMaximumBlockCount(MostLogLines);
    log_->setAccessibleName(tr("Run log"));

    // The layout has to be in place before the first AddButton, which adds to it. "Send" has to be
    // the first button, because AddStop takes the column's first item to be it.
    auto* column = new QVBoxLayout(buttons_);
    column->setContentsMargins(0, 0, 0, 0);
    AddButton(tr("&Send"), &SavedDatagramsWindow::Send);
    AddButton(tr("Re&peat\u2026"), &SavedDatagramsWindow::AskToRepeat);
    // The order counts twice: it is the order in the column, as a braced list is evaluated from
    // left to right, and positions 4 and 5 are connected below as "Move Up" and "Move Down". A
    // button put in before those shifts them.
    changing_ = {
        AddButton(tr("&Add\u2026"), &SavedDatagramsWindow::Add),
        AddButton(tr("Add Se&quence\u2026"), &SavedDatagramsWindow::AddSequence),
        AddButton(tr("&Edit\u2026"), &SavedDatagramsWindow::Edit),
        AddButton(tr("&Delete"), &SavedDatagramsWindow::Delete),
        AddButton(tr("Move &Up"), nullptr),
        AddButton(tr("Move Do&wn"), nullptr),
        AddButton(tr("&Import\u2026"), &SavedDatagramsWindow::Import),
        AddButton(tr("E&xport\u2026"), &SavedDatagramsWindow::Export),
    };
    // AddButton takes handlers without arguments, so the two moves are connected here with their
    // direction.
    connect(changing_[4], &QPushButton::clicked, this, [this] { MoveBy(-1); });
    connect(changing_[5], &QPushButton::clicked, this, [this] { MoveBy(1); });
    column->addStretch();
    // Beside the log, at the foot of the column.
    QPushButton* saveLog = AddButton(tr("Save &Log\u2026"), &SavedDatagramsWindow::SaveLog);
    // The log starts empty, and textChanged tells only of later changes, so the first state is set
    // by hand.
    saveLog->setEnabled(false);
    connect(log_, &QPlainTextEdit::textChanged, saveLog,
            [this, saveLog] { saveLog->setEnabled(!log_->document()->isEmpty()); });
    connect(AddButton(tr("&Close"), nullptr), &QPushButton::clicked, this, &QWidget::close);

    auto* undo = new QAction(this);
    undo->setShortcut(QKeySequence::Undo);
    // The keystroke works wherever the focus is within this window, not just on the tree.
    undo->setShortcutContext(Qt::WindowShortcut);
    addAction(undo);
    connect(undo, &QAction::triggered, this, &SavedDatagramsWindow::Undo);
    connect(fileProblem_, &FileProblemBar::said, this, &SavedDatagramsWindow::ShowNotice);

    auto* logBox = new QWidget(this);
    auto* logColumn = new QVBoxLayout(logBox);
    logColumn->setContentsMargins(0, 0, 0, 0);
    auto* logLabel = new QLabel(tr("Run log:"), logBox);
    logLabel->setBuddy(log_);
    logColumn->addWidget(logLabel);
    logColumn->addWidget(log_, 1);
    // The list above its runs' log; the user moves the line between them.
    auto* split = new QSplitter(Qt::Vertical, this);
    split->setChildrenCollapsible(false);
    split->addWidget(tree_);
    split->addWidget(logBox);
    // Height gained or lost on resizing is shared three parts to the list and two to the log.
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    auto* row = new QHBoxLayout;
    row->addWidget(split, 1);
    row->addWidget(buttons_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fileProblem_);
    layout->addLayout(row, 1);
    layout->addWidget(notice_);
    resize(960, 560);

    // The first filling is done by hand; from then on the store's signal does it, whoever changed
    // the list.
    connect(&store_, &SavedListStore::changed, this, &SavedDatagramsWindow::Refill);
    Refill();
}

QPushButton* SavedDatagramsWindow::AddButton(const QString& text, void (SavedDatagramsWindow::*handler)()) {
    auto* button = new QPushButton(text, buttons_);
    // The list keeps the focus: Enter sends its row, not a button.
    button->setAutoDefault(false);
    buttons_->layout()->addWidget(button);
    // With a null handler the caller connects the button returned, as the moves and "Close" do.
    if (handler != nullptr) {
        connect(button, &QPushButton::clicked, this, handler);
    }
    return button;
}

// Call this at most once, after the constructor has put "Send" in the column: afterwards the first
// item is a row of two buttons, not a widget. Adding the action to this window is what makes its
// shortcut work here.
void SavedDatagramsWindow::AddStop(QAction* stop) {
    addAction(stop);
    auto* button = new QPushButton(tr("S&top"), buttons_);
    button->setAutoDefault(false);
    button->setToolTip(stop->shortcut().toString(QKeySequence::NativeText));
    // Copies the present state, since enabledChanged below reports only later changes.
    button->setEnabled(stop->isEnabled());
    // Beside "Send", which starts what it stops: the column of buttons
    // grows no taller, and the window still fits a small screen whole.
    auto* column = static_cast<QVBoxLayout*>(buttons_->layout());
    // Fetched before the row goes in at 0, which would push "Send" to position 1.
    QWidget* send = column->itemAt(0)->widget();
    auto* row = new QHBoxLayout;
    column->insertLayout(0, row);
    // Takes "Send" out of the column's layout without deleting it; it stays a child of buttons_
    // and is laid out by the row from here on.
    column->removeWidget(send);
    row->addWidget(send);
    row->addWidget(button);
    connect(button, &QPushButton::clicked, stop, &QAction::trigger);
    connect(stop, &QAction::enabledChanged, button, &QWidget::setEnabled);
}

// Finds a button by its translated label without the "&" marks; an ellipsis is part of the label
// and has to be given. The text is a copy, so removing the marks leaves the button as it is. Null
// when none matches.
QPushButton* SavedDatagramsWindow::button(const QString& text) const {
    for (QPushButton* button : findChildren<QPushButton*>()) {
        if (button->text().remove(QLatin1Char('&')) == text) {
            return button;
        }
    }
    return nullptr;
}

QString SavedDatagramsWindow::notice() const {
    return notice_->text();
}

void SavedDatagramsWindow::ShowNotice(const QString& text) {
    notice_->setText(text);
}

// Rebuilds the tree from the store, then restores what clearing it loses: which sequences were
// open, by name, and the chosen row, by position. The selection has to be read before the tree is
// cleared.
void SavedDatagramsWindow::Refill() {
    const std::optional<Selection> selected = Selected();
    std::set<std::string> expanded;
    for (int row = 0; row < tree_->topLevelItemCount(); ++row) {
        if (tree_->topLevelItem(row)->isExpanded()) {
            // Kept by name rather than by row, so that a sequence can stay open when it moves.
            expanded.insert(tree_->topLevelItem(row)->text(NameColumn).toStdString());
        }
    }
    tree_->clear();
    const auto& entries = store_.list().entries();
    for (std::size_t index = 0; index < entries.size(); ++index) {
        const SavedEntry& entry = entries[index];
        auto* item = new QTreeWidgetItem(tree_);
        // Entries after the ninth have no shortcut, and their key cell stays empty.
        if (index < ShortcutEntries) {
            item->setText(KeyColumn, EntryShortcut(index).toString(QKeySequence::NativeText));
        }
        CellText::Set(item, NameColumn, QString::fromStdString(entry.name));
        // An entry is either a datagram or a sequence: when datagram() is null, steps() is there
        // to be dereferenced.
        if (const SavedDatagram* datagram = entry.datagram()) {
            item->setText(FormColumn, SavedFormNames::Text(datagram->form));
            CellText::Set(item, DataColumn, QString::fromStdString(datagram->data));
        } else {
            const SequenceSteps& steps = *entry.steps();
            item->setText(FormColumn, tr("Sequence"));
            item->setText(DataColumn, tr("%n step(s)", nullptr, static_cast<int>(steps.size())));
            for (std::size_t step = 0; step < steps.size(); ++step) {
                auto* child = new QTreeWidgetItem(item);
                child->setText(NameColumn, tr("step %1").arg(step + 1));
                child->setText(FormColumn, SequenceStepText::Action(steps[step]));
                CellText::Set(child, DataColumn, SequenceStepText::Detail(steps[step]));
                child->setText(ToColumn, SequenceStepText::To(steps[step]));
            }
            // Set after the children are added, as an item without children has nothing to expand.
            item->setExpanded(expanded.count(entry.name) > 0);
        }
        item->setText(ToColumn, entry.to ? QString::fromStdString(entry.to->ToString()) : QString());
    }
    for (const int column : {KeyColumn, NameColumn, FormColumn, ToColumn}) {
        tree_->resizeColumnToContents(column);
    }
    // The old position is held within the new list: with the last of four entries chosen and
    // deleted, index 3 becomes 2, the new last row. A step is clamped the same way within its
    // sequence; where the entry there now has no steps, the entry itself is chosen. An empty list
    // leaves nothing chosen.
    if (selected && !entries.empty()) {
        const std::size_t entry = std::min(selected->entry, entries.size() - 1);
        const SequenceSteps* steps = entries[entry].steps();
        std::optional<std::size_t> step;
        if (selected->step && steps != nullptr && !steps->empty()) {
            step = std::min(*selected->step, steps->size() - 1);
        }
        Select(entry, step);
    }

    // Reading or replacing the file may have ended the problem, so the bar and the buttons follow
    // the store's state at each refill.
    fileProblem_->Show(store_.unread(), store_.path());
    for (QPushButton* button : changing_) {
        button->setEnabled(!store_.unread());
    }
}

// Reads the current item as positions: a row with a parent is a step, one without is an entry. The
// numbers fit store_.list() because Refill adds one top-level row per entry and one child per
// step, in order. Empty when no row is current.
std::optional<SavedDatagramsWindow::Selection> SavedDatagramsWindow::Selected() const {
    QTreeWidgetItem* item = tree_->currentItem();
    if (item == nullptr) {
        return std::nullopt;
    }
    if (QTreeWidgetItem* parent = item->parent()) {
        return Selection{static_cast<std::size_t>(tree_->indexOfTopLevelItem(parent)),
                         static_cast<std::size_t>(parent->indexOfChild(item))};
    }
    return Selection{static_cast<std::size_t>(tree_->indexOfTopLevelItem(item)), std::nullopt};
}

// Makes a row current, opening its sequence first when a step is meant. An entry outside the tree
// gives a null item, which leaves no row current.
void SavedDatagramsWindow::Select(std::size_t entry, std::optional<std::size_t> step) {
    QTreeWidgetItem* item = tree_->topLevelItem(static_cast<int>(entry));
    if (item != nullptr && step) {
        item->setExpanded(true);
        item = item->child(static_cast<int>(*step));
    }
    tree_->setCurrentItem(item);
}

// Passes the entry on and drops the step, so a chosen step stands for its whole sequence. With
// nothing chosen it does nothing.
void SavedDatagramsWindow::Send() {
    if (const auto selected = Selected()) {
        emit sendRequested(selected->entry);
    }
}

void SavedDatagramsWindow::AskToRepeat() {
    const auto selected = Selected();
    if (!selected) {
        return;
    }
    // One answered is hidden until it goes.
    if (repeatDialog_ != nullptr && repeatDialog_->isVisible()) {
        repeatDialog_->activateWindow();
        return;
    }
    const SavedEntry& entry = store_.list().entries()[selected->entry];
    const bool sequence = entry.IsSequence();
    // A sequence is offered no interval, only a count; a datagram is offered both, each starting
    // from what was asked last.
    repeatDialog_ = new RepeatDialog(this, sequence ? std::nullopt : std::optional(lastIntervalMs_), lastCount_);
    repeatDialog_->setWindowTitle(sequence ? tr("Loop %1").arg(Quoted(entry.name))
                                           : tr("Repeat %1").arg(Quoted(entry.name)));
    // Gone once answered, however it was: accepting only hides a dialog.
    connect(repeatDialog_, &QDialog::finished, repeatDialog_, &QObject::deleteLater);
    // Name and kind are copied, because the entry may be gone by the time the dialog is accepted.
    // Reading the dialog here is still possible, as deleteLater waits for the event loop.
    connect(repeatDialog_, &QDialog::accepted, this, [this, name = entry.name, sequence] {
        // Looping a sequence leaves the remembered interval as it was, for the next datagram.
        if (!sequence) {
            lastIntervalMs_ = repeatDialog_->intervalMs();
        }
        lastCount_ = repeatDialog_->count();
        // By name: the list may have changed while the dialog was open.
        if (const auto index = store_.list().IndexOf(name)) {
            emit repeatRequested(*index, lastIntervalMs_, lastCount_);
        } else {
            ShowNotice(tr("%1 is no longer in the list").arg(Quoted(name)));
        }
    });
    repeatDialog_->open();
}

// Null before the first use and again once an answered dialog has been deleted.
RepeatDialog* SavedDatagramsWindow::repeatDialog() const {
    return repeatDialog_;
}

void SavedDatagramsWindow::AppendLog(const QString& line) {
    log_->appendPlainText(line);
}

void SavedDatagramsWindow::SaveLog() {
    QString path = services_.chooseSaveFile(this, tr("Save Log"), tr(LogFiles));
    if (path.isEmpty()) {
        return;
    }
    // Only a name without a suffix gets one: "run" becomes "run.txt", while "run.log" stays.
    if (QFileInfo(path).suffix().isEmpty()) {
        path += QStringLiteral(".txt");
    }
    // The text has line breaks between its lines but none after the last, so one is added. The
    // result is empty on success, otherwise the reason.
    const auto refused = JsonFile::WriteWhole(path, log_->toPlainText().toUtf8() + '\n');
    ShowNotice(refused ? tr("Log not saved: %1").arg(*refused) : tr("Log saved to %1").arg(path));
}

void SavedDatagramsWindow::Add() {
    AskToAdd(SavedEntry{});
}

void SavedDatagramsWindow::AddSequence() {
    // The empty list of steps makes the new entry a sequence instead of a datagram.
    OpenEntryDialog(tr("Add a Sequence"), SavedEntry{{}, std::nullopt, SequenceSteps{}}, std::nullopt);
}

void SavedDatagramsWindow::AskToAdd(const SavedEntry& entry) {
    OpenEntryDialog(tr("Add a Saved Datagram"), entry, std::nullopt);
}

void SavedDatagramsWindow::Edit() {
    const auto selected = Selected();
    if (!selected) {
        return;
    }
    const SavedEntry& entry = store_.list().entries()[selected->entry];
    // A step chosen in the tree is handed on, so that the dialog opens with that step chosen.
    OpenEntryDialog(entry.IsSequence() ? tr("Edit a Sequence") : tr("Edit a Saved Datagram"), entry, selected->entry,
                    selected->step);
}

// Serves adding and editing: replacing is the index to overwrite, or empty to add. One dialog is
// open at a time; a further request brings it to the front and its own arguments are dropped.
void SavedDatagramsWindow::OpenEntryDialog(const QString& title, const SavedEntry& entry,
                                           std::optional<std::size_t> replacing, std::optional<std::size_t> step) {
    if (entryDialog_ != nullptr) {
        entryDialog_->activateWindow();
        return;
    }
    entryDialog_ = new SavedEntryDialog(
        this, title, entry, store_.list(), replacing, [this, replacing](const SavedEntry& changed) {
            // The dialog hands its entry to this callback, which returns the refusal's text or
            // nothing when the list took it.
            const QString name = Quoted(changed.name);
            return Change(replacing ? tr("edited %1").arg(name) : tr("added %1").arg(name), [&](SavedList& list) {
                return replacing ? list.Replace(*replacing, changed) : list.Add(changed);
            });
        });
    // An entry without steps has no steps editor, hence the check.
    if (step && entryDialog_->stepsEditor() != nullptr) {
        entryDialog_->stepsEditor()->Select(*step);
    }
    // Gone once answered, however it was: accepting only hides a dialog.
    connect(entryDialog_, &QDialog::finished, entryDialog_, &QObject::deleteLater);
    connect(entryDialog_, &QDialog::accepted, this, [this, replacing] {
        // An edited entry keeps its index; an added one is taken to be the last, so with five
        // entries after adding, row 4 is chosen. The empty notice wipes an earlier message.
        Select(replacing ? *replacing : store_.list().size() - 1);
        ShowNotice(QString());
    });
    // Modal to this window only: the terminal keeps working.
    entryDialog_->open();
}

// Copies the list before applying the change and remembers the copy only when the store accepted
// it, so a refused change leaves no step for Undo. Returns the refusal's text, or nothing on
// success.
std::optional<QString> SavedDatagramsWindow::Change(
    const QString& what, const std::function<std::optional<ListProblem>(SavedList&)>& change) {
    SavedList before = store_.list();
    auto refused = store_.Apply(change);
    if (!refused) {
        Remember(std::move(before), what);
    }
    return refused;
}

void SavedDatagramsWindow::Remember(SavedList before, const QString& what) {
    // At the limit the oldest step goes, so the latest hundred changes can be taken back.
    if (undo_.size() == MostUndoSteps) {
        undo_.erase(undo_.begin());
    }
    undo_.push_back({std::move(before), what});
}

void SavedDatagramsWindow::Undo() {
    if (undo_.empty()) {
        ShowNotice(tr("Nothing to undo"));
        return;
    }
    // A copy, not a reference: its text is still read after pop_back has destroyed the original.
    const UndoStep last = undo_.back();
    // Puts the whole earlier list back. It goes to the store directly and not through Change,
    // which would remember the undoing as a new change.
    const auto refused = store_.Apply([&](SavedList& list) -> std::optional<ListProblem> {
        list = last.before;
        return std::nullopt;
    });
    if (refused) {
        // The step stays on the stack when the store refuses, so the same undo can be tried again.
        ShowNotice(tr("Not undone: %1").arg(*refused));
        return;
    }
    undo_.pop_back();
    ShowNotice(tr("Undone: %1").arg(last.what));
}

void SavedDatagramsWindow::hideEvent(QHideEvent* event) {
    // What the window changed can be taken back while it is open; a window
    // the system minimised is still open.
    if (!event->spontaneous()) {
        undo_.clear();
    }
    QWidget::hideEvent(event);
}

// Prepares the change first, for a step or a whole entry, then asks, then applies it through
// Change, which makes it undoable.
void SavedDatagramsWindow::Delete() {
    const auto selected = Selected();
    if (!selected) {
        return;
    }
    const SavedEntry& entry = store_.list().entries()[selected->entry];
    const QString undoKey = QKeySequence(QKeySequence::Undo).toString(QKeySequence::NativeText);
    QString what;
    QString question;
    std::function<std::optional<ListProblem>(SavedList&)> change;
    if (selected->step) {
        const std::size_t step = *selected->step;
        what = tr("deleted step %1 of %2").arg(step + 1).arg(Quoted(entry.name));
        question = tr("Delete step %1 of %2 (%3 %4)?")
                       .arg(step + 1)
                       .arg(Quoted(entry.name), SequenceStepText::Action(entry.steps()->at(step)),
                            SequenceStepText::Detail(entry.steps()->at(step)));
        // Deleting a step replaces its entry: the callback owns a copy, erases the step from it
        // and puts it back at the same index. Steps a, b, c with step 1 chosen become a, c. It is
        // meant to run once, as it moves its copy into the list.
        change = [changed = entry, index = selected->entry, step](SavedList& list) mutable {
            auto& steps = std::get<SequenceSteps>(changed.body);
            steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(step));
            return list.Replace(index, std::move(changed));
        };
    } else {
        what = tr("deleted %1").arg(Quoted(entry.name));
        question = entry.IsSequence() ? tr("Delete the sequence %1 and its %n step(s)?", nullptr,
                                           static_cast<int>(entry.steps()->size()))
                                            .arg(Quoted(entry.name))
                                      : tr("Delete %1?").arg(Quoted(entry.name));
        change = [index = selected->entry](SavedList& list) { return list.Remove(index); };
    }
    const QStringList answers{tr("Delete"), tr("Cancel")};
    // The result is the position in answers, so 0 is "Delete"; anything else leaves the list
    // alone.
    if (services_.askQuestion(this, question, answers) != 0) {
        return;
    }
    const auto refused = Change(what, change);
    // Turns the undo text into a sentence by raising its first letter: "deleted 'x'" is shown as
    // "Deleted 'x'", followed by the undo key.
    ShowNotice(refused ? tr("Not deleted: %1").arg(*refused)
                       : tr("%1 \u2014 %2 undoes it").arg(what.left(1).toUpper() + what.mid(1), undoKey));
}

// Moves the chosen step within its sequence, or the chosen entry within the list. Offset is -1 or
// 1; the exchange of two steps below amounts to a move only between neighbours.
void SavedDatagramsWindow::MoveBy(int offset) {
    const auto selected = Selected();
    if (!selected) {
        return;
    }
    const SavedEntry& entry = store_.list().entries()[selected->entry];
    const std::size_t from = selected->step.value_or(selected->entry);
    const std::size_t count = selected->step ? entry.steps()->size() : store_.list().size();
    // Signed, so that moving row 0 up gives -1 and is turned away instead of wrapping to a huge
    // index. Of three rows, moving row 2 down gives 3, which is outside too.
    const auto target = static_cast<std::ptrdiff_t>(from) + offset;
    if (target < 0 || target >= static_cast<std::ptrdiff_t>(count)) {
        return;
    }
    const auto to = static_cast<std::size_t>(target);
    std::optional<QString> refused;
    if (selected->step) {
        SavedEntry changed = entry;
        auto& steps = std::get<SequenceSteps>(changed.body);
        std::swap(steps[from], steps[to]);
        refused = Change(tr("moved step %1 of %2").arg(from + 1).arg(Quoted(entry.name)),
                         [&](SavedList& list) { return list.Replace(selected->entry, changed); });
        // Refill keeps the selection by position, which would now be the neighbour's, so the moved
        // row is chosen here. After a refusal nothing moved and the old row stays chosen.
        Select(selected->entry, refused ? from : to);
    } else {
        refused = Change(tr("moved %1").arg(Quoted(entry.name)), [&](SavedList& list) -> std::optional<ListProblem> {
            list.Move(from, to);
            return std::nullopt;
        });
        Select(refused ? from : to);
    }
    ShowNotice(refused.value_or(QString()));
}

void SavedDatagramsWindow::Import() {
    const QString path = services_.chooseOpenFile(this, tr("Import Saved Datagrams"), tr(ListFiles));
    if (path.isEmpty()) {
        return;
    }
    // The store imports by itself and not through Change, so the copy for Undo is taken here,
    // before the list can change.
    const SavedList before = store_.list();
    const auto outcome = store_.Import(path, [&](const std::vector<std::string>& names) {
        const QString question =
            tr("%n entry(s) of %1 have names the list holds: %2.\nReplace the list's, keep both (the imported as "
               "'NAME (2)'), or skip the imported?",
               nullptr, static_cast<int>(names.size()))
                .arg(QFileInfo(path).fileName(), NameList(names));
        const QStringList answers{tr("Replace"), tr("Keep Both"), tr("Skip"), tr("Cancel")};
        // The cases follow the order of answers. "Cancel" and any other result give an empty
        // choice, which is shown below as cancelled.
        switch (services_.askQuestion(this, question, answers)) {
        case 0:
            return std::optional(SavedListImport::NameClash::Replace);
        case 1:
            return std::optional(SavedListImport::NameClash::KeepBoth);
        case 2:
            return std::optional(SavedListImport::NameClash::Skip);
        default:
            return std::optional<SavedListImport::NameClash>();
        }
    });
    // Three ways out: refused with a reason, neither refused nor done when the user cancelled, or
    // done with a report. Only the last is remembered.
    if (outcome.refused) {
        ShowNotice(tr("Not imported: %1").arg(*outcome.refused));
        return;
    }
    if (!outcome.done) {
        ShowNotice(tr("Not imported: cancelled"));
        return;
    }
    // The whole import is one step, so a single undo takes back its entries together.
    Remember(before, tr("imported from %1").arg(path));
    ShowNotice(ImportText(path, *outcome.done));
}

void SavedDatagramsWindow::Export() {
    QString path = services_.chooseSaveFile(this, tr("Export Saved Datagrams"), tr(ListFiles));
    if (path.isEmpty()) {
        return;
    }
    // Unlike the log, another suffix does not count: "list.txt" becomes "list.txt.json", while
    // "LIST.JSON" stays.
    if (!path.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive)) {
        path += QStringLiteral(".json");
    }
    const auto refused = store_.Export(path);
    ShowNotice(refused ? tr("Not exported: %1").arg(*refused) : tr("Exported to %1").arg(path));
}

// Gives the bar its two callbacks, to read the file again and to replace it. They run later
// through the captured this, so the window has to outlive the bar, which is its child.
FileProblemBar::Actions SavedDatagramsWindow::FileProblemActions() {
    // What the window did before the file was read, or replaced, is no
    // longer there to take back.
    return {[this] {
                // Cleared before the attempt, so the steps are gone even when reading fails again.
                undo_.clear();
                return store_.Load();
            },
            [this]() -> FileProblemBar::Replaced {
                undo_.clear();
                auto replaced = store_.ReplaceUnread();
                return {replaced.keptAs, replaced.problem};
            }};
}

// Null while no add or edit dialog exists; the pointer clears itself when the dialog is deleted.
SavedEntryDialog* SavedDatagramsWindow::entryDialog() const {
    return entryDialog_;
}
