#pragma once

#include "core/savedlist/SavedEntry.h"
#include "ui/dialogkit/DialogServices.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstddef>
#include <optional>

class QLabel;
class QPushButton;
class QTreeWidget;
class SavedEntryDialog;
class SavedListStore;

// "Saved Datagrams": the saved list, one entry a row (name, form, data,
// destination), kept open beside the terminal. It adds, edits, deletes and
// moves entries, imports and exports lists, and asks its owner to send or
// run an entry on Enter, a double click or "Send".
class SavedDatagramsWindow : public QWidget {
    Q_OBJECT
public:
    SavedDatagramsWindow(SavedListStore& store, const DialogServices& services, QWidget* parent);

    QTreeWidget* tree() const { return tree_; }
    QPushButton* button(const QString& text) const;
    // The last problem or outcome the window said, or empty.
    QString notice() const;
    void ShowNotice(const QString& text);
    // The add or edit dialog while it is open.
    SavedEntryDialog* entryDialog() const;
    // Opens the add dialog with this entry's fields filled in.
    void AskToAdd(const SavedEntry& entry);

signals:
    void sendRequested(std::size_t index);

private:
    void Refill();
    std::optional<std::size_t> SelectedIndex() const;
    void Select(std::size_t index);
    void Edit();
    void Delete();
    void MoveBy(int offset);
    void Import();
    void Export();
    void OpenEntryDialog(const QString& title, const SavedEntry& entry, std::optional<std::size_t> replacing);
    QPushButton* AddButton(const QString& text, void (SavedDatagramsWindow::*handler)());
    void Send();
    void Add();

    SavedListStore& store_;
    DialogServices services_;
    QTreeWidget* tree_;
    QLabel* notice_;
    QWidget* buttons_;
    // Cleared by Qt when the dialog goes, also while this object itself is
    // being destroyed and takes its children with it.
    QPointer<SavedEntryDialog> entryDialog_;
};
