#pragma once

#include "core/savedlist/SavedList.h"

#include <QDialog>
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <variant>

class QComboBox;
class QLabel;
class QLineEdit;
class SequenceStepsEditor;

// Adds or edits one entry of the saved list: its name, its destination
// ("HOST:PORT" or empty for the terminal's), and for a datagram its form and
// data, for a sequence its steps. "OK" hands the entry to apply, and the
// dialog stays open with the reason when it is refused.
class SavedEntryDialog : public QDialog {
    Q_OBJECT
public:
    // Nothing when the entry was taken, else why not.
    using Apply = std::function<std::optional<QString>(const SavedEntry& entry)>;

    // list: the list the entry joins, in place of the entry at replacing or
    // at its end.
    SavedEntryDialog(QWidget* parent, const QString& title, SavedEntry entry, SavedList list,
                     std::optional<std::size_t> replacing, Apply apply);

    QLineEdit* nameBox() const { return name_; }
    QComboBox* formBox() const { return form_; }
    QLineEdit* dataBox() const { return data_; }
    QLineEdit* toBox() const { return to_; }
    QLabel* problemLabel() const { return problem_; }
    // A sequence's steps; nullptr for a datagram.
    SequenceStepsEditor* stepsEditor() const { return steps_; }

    // The entry as the boxes say, or why they make none.
    std::variant<SavedEntry, QString> Entry() const;

    void accept() override;

private:
    std::optional<QString> CheckSteps(const SequenceSteps& steps) const;

    SavedEntry entry_;
    SavedList list_;
    std::optional<std::size_t> replacing_;
    Apply apply_;
    QLineEdit* name_;
    QComboBox* form_ = nullptr;
    QLineEdit* data_ = nullptr;
    SequenceStepsEditor* steps_ = nullptr;
    QLineEdit* to_;
    QLabel* problem_;
};
