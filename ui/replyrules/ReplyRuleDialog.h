#pragma once

#include "core/replyrules/ReplyRule.h"

#include <QDialog>
#include <QString>

#include <variant>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

// Adds or edits one reply rule: its name, match, reply, delay, "once" and
// "enabled". OK hands the rule to the owner (submitted), which checks it
// against the others and either closes the dialog or shows why not.
class ReplyRuleDialog : public QDialog {
    Q_OBJECT
public:
    // The pattern and the reply show this many characters whole at the
    // dialog's first size: a Modbus reply of some twenty bytes.
    static constexpr int ShownCharacters = 60;
    // The label of the pattern's field, and the word its problems start
    // with.
    static constexpr const char* PatternLabel = QT_TR_NOOP("Pattern");

    ReplyRuleDialog(const QString& title, const ReplyRule& rule, QWidget* parent);

    // The rule as the fields give it, or why they give none.
    std::variant<ReplyRule, QString> Rule() const;
    void ShowProblem(const QString& text);
    QString problem() const;

    QLineEdit* nameEdit() const { return name_; }
    QComboBox* matchKindCombo() const { return matchKind_; }
    QLineEdit* matchEdit() const { return matchText_; }
    QLabel* problemLabel() const { return problem_; }
    QComboBox* formCombo() const { return form_; }
    QLineEdit* dataEdit() const { return data_; }
    QSpinBox* delayBox() const { return delay_; }
    QCheckBox* onceBox() const { return once_; }
    QCheckBox* enabledBox() const { return enabled_; }
    // What OK does: the rule, or its problem shown.
    void Submit();

signals:
    void submitted(const ReplyRule& rule);

private:
    QLineEdit* name_;
    QComboBox* matchKind_;
    QLineEdit* matchText_;
    QComboBox* form_;
    QLineEdit* data_;
    QSpinBox* delay_;
    QCheckBox* once_;
    QCheckBox* enabled_;
    QLabel* problem_;
};
