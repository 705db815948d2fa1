/*
 * Shows the steps of a sequence as rows and edits its own copy of them, steps_. Every change goes
 * into steps_ first, and Refill then builds the rows anew, so a row's position is the step's
 * index. Adding and editing open a step dialog, whose result is checked as part of the whole
 * sequence before it is taken; deleting and moving change steps_ at once, without check_. The
 * current row decides which step a button acts on.
 */
#include "ui/savedlist/SequenceStepsEditor.h"

#include "ui/dialogkit/CellText.h"
#include "ui/savedlist/SavedListFile.h"
#include "ui/savedlist/SequenceStepDialog.h"
#include "ui/savedlist/SequenceStepText.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <utility>

namespace {

// In the order of the header labels; ColumnCount stays last, as it is the number of columns.
enum Column { NumberColumn, ActionColumn, DetailColumn, ToColumn, ColumnCount };

}  // namespace

SequenceStepsEditor::SequenceStepsEditor(SequenceSteps steps, QStringList entries,
                                         std::function<QString()> sequenceName, Check check, QWidget* parent)
    : QWidget(parent),
      steps_(std::move(steps)),
      entries_(std::move(entries)),
      sequenceName_(std::move(sequenceName)),
      check_(std::move(check)),
      tree_(new QTreeWidget(this)),
      buttons_(new QWidget(this)) {
    tree_->setColumnCount(ColumnCount);
    tree_->setHeaderLabels({tr("Step"), tr("Does"), tr("What"), tr("To")});
    tree_->setRootIsDecorated(false);
    tree_->setUniformRowHeights(true);
    tree_->setAllColumnsShowFocus(true);
    // The spare width goes to the detail column instead of the last one.
    tree_->header()->setStretchLastSection(false);
    tree_->header()->setSectionResizeMode(DetailColumn, QHeaderView::Stretch);
    connect(tree_, &QTreeWidget::activated, this, &SequenceStepsEditor::EditStep);

    // Needed before the first AddButton call, which adds to the layout of buttons_.
    auto* column = new QVBoxLayout(buttons_);
    column->setContentsMargins(0, 0, 0, 0);
    AddButton(tr("Add &Step\u2026"), [this] { AddStep(); });
    AddButton(tr("Ed&it Step\u2026"), [this] { EditStep(); });
    AddButton(tr("De&lete Step"), [this] { DeleteStep(); });
    AddButton(tr("Move &Up"), [this] { MoveBy(-1); });
    AddButton(tr("Move Do&wn"), [this] { MoveBy(1); });
    column->addStretch();

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tree_, 1);
    layout->addWidget(buttons_);
    Refill();
}

QPushButton* SequenceStepsEditor::AddButton(const QString& text, const std::function<void()>& handler) {
    auto* button = new QPushButton(text, buttons_);
    // Enter in the sequence's dialog is its OK, not a step's button.
    button->setAutoDefault(false);
    buttons_->layout()->addWidget(button);
    connect(button, &QPushButton::clicked, this, handler);
    return button;
}

// Takes the text without its mnemonic mark: "Move Up" finds "Move &Up". Null when no button has
// it.
QPushButton* SequenceStepsEditor::button(const QString& text) const {
    for (QPushButton* button : buttons_->findChildren<QPushButton*>()) {
        if (button->text().remove(QLatin1Char('&')) == text) {
            return button;
        }
    }
    return nullptr;
}

// stepDialog_ is a QPointer, so it turns null by itself once the closed dialog is destroyed.
SequenceStepDialog* SequenceStepsEditor::stepDialog() const {
    return stepDialog_;
}

// Clearing the tree loses the current row, so its index is read first and chosen again at the end.
void SequenceStepsEditor::Refill() {
    const std::optional<std::size_t> selected = SelectedIndex();
    tree_->clear();
    for (std::size_t index = 0; index < steps_.size(); ++index) {
        const SequenceStep& step = steps_[index];
        auto* item = new QTreeWidgetItem(tree_);
        item->setText(NumberColumn, QString::number(index + 1));
        item->setTextAlignment(NumberColumn, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(ActionColumn, SequenceStepText::Action(step));
        CellText::Set(item, DetailColumn, SequenceStepText::Detail(step));
        item->setText(ToColumn, SequenceStepText::To(step));
    }
    for (const int column : {NumberColumn, ActionColumn, ToColumn}) {
        tree_->resizeColumnToContents(column);
    }
    // After the last of three steps is deleted, index 2 becomes min(2, 1) = 1, the new last row.
    // With no steps left, size() - 1 would wrap around, hence the test for empty.
    if (selected && !steps_.empty()) {
        Select(std::min(*selected, steps_.size() - 1));
    }
}

std::optional<std::size_t> SequenceStepsEditor::SelectedIndex() const {
    QTreeWidgetItem* item = tree_->currentItem();
    if (item == nullptr) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(tree_->indexOfTopLevelItem(item));
}

void SequenceStepsEditor::Select(std::size_t step) {
    tree_->setCurrentItem(tree_->topLevelItem(static_cast<int>(step)));
}

void SequenceStepsEditor::AddStep() {
    // After the chosen step, or at the end.
    const std::size_t at = SelectedIndex() ? *SelectedIndex() + 1 : steps_.size();
    OpenStepDialog(tr("Add a Step"), SequenceStep{}, at, true);
}

void SequenceStepsEditor::EditStep() {
    if (const auto index = SelectedIndex()) {
        OpenStepDialog(tr("Edit Step %1").arg(*index + 1), steps_[*index], *index, false);
    }
}

// Opens the dialog and returns at once; the lambdas do the rest later, so they hold at and
// inserting by value. One dialog at a time: a second request brings the open one to the front.
void SequenceStepsEditor::OpenStepDialog(const QString& title, const SequenceStep& step, std::size_t at,
                                         bool inserting) {
    if (stepDialog_ != nullptr) {
        stepDialog_->activateWindow();
        return;
    }
    // Gives a copy of the steps with the change made. The check and the final assignment both use
    // it, so what is kept is what was checked, and a refused step leaves steps_ untouched.
    const auto placed = [this, at, inserting](const SequenceStep& changed) {
        SequenceSteps steps = steps_;
        if (inserting) {
            steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(at), changed);
        } else {
            steps[at] = changed;
        }
        return steps;
    };
    const QString where = SavedListFile::StepPlace(at, sequenceName_());
    stepDialog_ =
        new SequenceStepDialog(this, title, step, entries_, where,
                               [this, placed](const SequenceStep& changed) { return check_(placed(changed)); });
    // Deletion waits for the event loop, so the accepted handler can still read step().
    connect(stepDialog_, &QDialog::finished, stepDialog_, &QObject::deleteLater);
    connect(stepDialog_, &QDialog::accepted, this, [this, placed, at] {
        steps_ = placed(stepDialog_->step());
        Refill();
        // Refill chose the old row again; an added step is the one after it.
        Select(at);
    });
    // Window modal: the buttons here get no input meanwhile, so the index held in at still fits
    // steps_ on OK.
    stepDialog_->open();
}

void SequenceStepsEditor::DeleteStep() {
    if (const auto index = SelectedIndex()) {
        steps_.erase(steps_.begin() + static_cast<std::ptrdiff_t>(*index));
        // The selection stays at the same index, now the step that followed the deleted one.
        Refill();
    }
}

void SequenceStepsEditor::MoveBy(int offset) {
    const auto index = SelectedIndex();
    if (!index) {
        return;
    }
    // Signed, so that moving the first step up gives -1 and is turned away below instead of
    // wrapping around.
    const auto target = static_cast<std::ptrdiff_t>(*index) + offset;
    if (target < 0 || target >= static_cast<std::ptrdiff_t>(steps_.size())) {
        return;
    }
    std::swap(steps_[*index], steps_[static_cast<std::size_t>(target)]);
    Refill();
    // The selection follows the moved step, so that pressing the button again moves it further.
    Select(static_cast<std::size_t>(target));
}
