#pragma once

#include "core/savedlist/SavedEntry.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;

// Adds or edits one entry of the saved list: its name, its destination
// ("HOST:PORT" or empty for the terminal's), and for a datagram its form and
// data. A sequence keeps its steps. "OK" hands the entry to apply, and the
// dialog stays open with the reason when it is refused.
class SavedEntryDialog : public QDialog {
    Q_OBJECT
public:
    // Nothing when the entry was taken, else why not.
    using Apply = std::function<std::optional<QString>(const SavedEntry& entry)>;

    SavedEntryDialog(QWidget* parent, const QString& title, SavedEntry entry, Apply apply);

    QLineEdit* nameBox() const { return name_; }
    QComboBox* formBox() const { return form_; }
    QLineEdit* dataBox() const { return data_; }
    QLineEdit* toBox() const { return to_; }
    QLabel* problemLabel() const { return problem_; }

    // The entry as the boxes say, or why they make none.
    std::variant<SavedEntry, QString> Entry() const;

    void accept() override;

private:
    SavedEntry entry_;
    Apply apply_;
    QLineEdit* name_;
    QComboBox* form_ = nullptr;
    QLineEdit* data_ = nullptr;
    QLineEdit* to_;
    QLabel* problem_;
};
