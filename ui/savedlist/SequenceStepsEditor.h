#pragma once

#include "core/savedlist/SavedEntry.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <optional>

class QPushButton;
class QTreeWidget;
class SequenceStepDialog;

// The steps of a sequence being edited, one a row (its number, what it
// does, what with, where to), with buttons that add, edit, delete and move
// them. Nothing is kept until the sequence's dialog is answered with OK.
class SequenceStepsEditor : public QWidget {
    Q_OBJECT
public:
    // Nothing when the sequence may have these steps, else why not.
    using Check = std::function<std::optional<QString>(const SequenceSteps& steps)>;

    // entries: the names a step may send; sequenceName: the sequence's name
    // as its dialog has it now, for messages.
    SequenceStepsEditor(SequenceSteps steps, QStringList entries, std::function<QString()> sequenceName, Check check,
                        QWidget* parent);

    const SequenceSteps& steps() const { return steps_; }
    QTreeWidget* tree() const { return tree_; }
    QPushButton* button(const QString& text) const;
    // The step dialog while it is open.
    SequenceStepDialog* stepDialog() const;
    void Select(std::size_t step);

private:
    void Refill();
    std::optional<std::size_t> SelectedIndex() const;
    void AddStep();
    void EditStep();
    void DeleteStep();
    void MoveBy(int offset);
    void OpenStepDialog(const QString& title, const SequenceStep& step, std::size_t at, bool inserting);
    QPushButton* AddButton(const QString& text, const std::function<void()>& handler);

    SequenceSteps steps_;
    QStringList entries_;
    std::function<QString()> sequenceName_;
    Check check_;
    QTreeWidget* tree_;
    QWidget* buttons_;
    QPointer<SequenceStepDialog> stepDialog_;
};
