#pragma once

#include "core/savedlist/SavedEntry.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QSpinBox;

// Adds or edits one step of a sequence: it sends an entry of the list or a
// datagram of its own (form, data and destination), waits, or expects a
// reply (containing a text, starting with hex bytes, or matching a regular
// expression) within a time. OK reads the fields as the list's file reads a
// step, with its messages, then asks the owner whether the sequence keeps
// the list's rules with it; the dialog stays open with the reason when not.
class SequenceStepDialog : public QDialog {
    Q_OBJECT
public:
    // What a step does, in the order the "Does" box lists it.
    enum class Kind { SendEntry, SendDatagram, Wait, Expect };
    // Nothing when the sequence may have the step, else why not.
    using Check = std::function<std::optional<QString>(const SequenceStep& step)>;

    // entries: the names a step may send. where begins a message, as the
    // file's "step 2 of 'boot': " does.
    SequenceStepDialog(QWidget* parent, const QString& title, const SequenceStep& step, const QStringList& entries,
                       QString where, Check check);

    QComboBox* kindBox() const { return kind_; }
    QComboBox* entryBox() const { return entry_; }
    QComboBox* formBox() const { return form_; }
    QLineEdit* dataBox() const { return data_; }
    QLineEdit* toBox() const { return to_; }
    QSpinBox* waitBox() const { return wait_; }
    QComboBox* matchBox() const { return match_; }
    QLineEdit* matchTextBox() const { return matchText_; }
    QSpinBox* withinBox() const { return within_; }
    QLabel* problemLabel() const { return problem_; }

    // The step as the fields write it, or why they write none.
    std::variant<SequenceStep, QString> Step() const;
    // The step taken by OK.
    const SequenceStep& step() const { return step_; }

    void accept() override;

private:
    void ShowKind();

    SequenceStep step_;
    QString where_;
    Check check_;
    QFormLayout* layout_;
    QComboBox* kind_;
    QComboBox* entry_;
    QComboBox* form_;
    QLineEdit* data_;
    QLineEdit* to_;
    QSpinBox* wait_;
    QComboBox* match_;
    QLineEdit* matchText_;
    QSpinBox* within_;
    QLabel* problem_;
};
