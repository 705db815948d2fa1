#pragma once

#include "core/savedlist/SavedList.h"
#include "ui/dialogkit/DialogServices.h"
#include "ui/dialogkit/FileProblemBar.h"

#include <QKeySequence>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <optional>
#include <vector>

class QAction;
class QLabel;
class QPlainTextEdit;
class RepeatDialog;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class SavedEntryDialog;
class SavedListStore;

// "Saved Datagrams": the saved list, one entry a row (its key, name, form,
// data and destination), a sequence with its steps below it, kept open
// beside the terminal. It adds, edits, deletes and moves entries and steps,
// imports and exports lists, undoes its changes while it is open (Ctrl+Z),
// and asks its owner to send or run an entry on Enter, a double click or
// "Send", and to repeat a datagram or loop a sequence on "Repeat...". Below
// the list, the log of the runs: each step's line as `run` says it, to copy
// or save. While the list's file could not be read it says why and offers to
// read it again or replace it, and changes nothing.
class SavedDatagramsWindow : public QWidget {
    Q_OBJECT
public:
    // Entries 1 to 9 are sent by Ctrl+1 to Ctrl+9 in the terminal window.
    static constexpr std::size_t ShortcutEntries = 9;
    static QKeySequence EntryShortcut(std::size_t index);

    // The columns of the list.
    enum Column { KeyColumn, NameColumn, FormColumn, DataColumn, ToColumn, ColumnCount };
    // The log keeps the latest lines of a loop that runs all day, and no
    // more than a person scrolls through.
    static constexpr int MostLogLines = 10'000;

    SavedDatagramsWindow(SavedListStore& store, const DialogServices& services, QWidget* parent);

    QTreeWidget* tree() const { return tree_; }
    QPushButton* button(const QString& text) const;
    FileProblemBar* fileProblemBar() const { return fileProblem_; }
    // The last problem or outcome the window said, or empty.
    QString notice() const;
    void ShowNotice(const QString& text);
    // The add or edit dialog while it is open.
    SavedEntryDialog* entryDialog() const;
    // Opens the add dialog with this entry's fields filled in.
    void AskToAdd(const SavedEntry& entry);
    // Takes back the window's last change, if it made one since it opened.
    void Undo();
    // Its keystroke works in this window too, and a "Stop" button beside
    // "Send" triggers it, on while the action is.
    void AddStop(QAction* stop);

    QPlainTextEdit* logPane() const { return log_; }
    void AppendLog(const QString& line);
    // The dialog that "Repeat..." opened, while it is open.
    RepeatDialog* repeatDialog() const;

signals:
    void sendRequested(std::size_t index);
    // Sends a datagram entry every intervalMs, count times, or runs a
    // sequence count times; count 0 is until stopped.
    void repeatRequested(std::size_t index, std::int64_t intervalMs, std::uint64_t count);

protected:
    void hideEvent(QHideEvent* event) override;

private:
    // The chosen row: an entry, or a step of a sequence.
    struct Selection {
        std::size_t entry = 0;
        std::optional<std::size_t> step;
    };

    void Refill();
    std::optional<Selection> Selected() const;
    void Select(std::size_t entry, std::optional<std::size_t> step = std::nullopt);
    void Edit();
    void Delete();
    void MoveBy(int offset);
    void Import();
    void Export();
    FileProblemBar::Actions FileProblemActions();
    void OpenEntryDialog(const QString& title, const SavedEntry& entry, std::optional<std::size_t> replacing,
                         std::optional<std::size_t> step = std::nullopt);
    QPushButton* AddButton(const QString& text, void (SavedDatagramsWindow::*handler)());
    void Send();
    void AskToRepeat();
    void SaveLog();
    void Add();
    void AddSequence();
    // Applies a change to the list and keeps what it was for Undo, what
    // telling what the change did.
    std::optional<QString> Change(const QString& what,
                                  const std::function<std::optional<ListProblem>(SavedList&)>& change);
    // Keeps the list as it was before a change, for Undo.
    void Remember(SavedList before, const QString& what);

    struct UndoStep {
        SavedList before;
        QString what;
    };

    SavedListStore& store_;
    DialogServices services_;
    FileProblemBar* fileProblem_;
    QTreeWidget* tree_;
    QLabel* notice_;
    QPlainTextEdit* log_;
    QWidget* buttons_;
    // The buttons that change or write the list: none does while its file
    // is unread.
    std::vector<QPushButton*> changing_;
    // Cleared by Qt when the dialog goes, also while this object itself is
    // being destroyed and takes its children with it.
    QPointer<SavedEntryDialog> entryDialog_;
    QPointer<RepeatDialog> repeatDialog_;
    // What "Repeat..." offers next: what was asked last.
    std::int64_t lastIntervalMs_ = 100;
    std::uint64_t lastCount_ = 0;
    std::vector<UndoStep> undo_;
};
