/*
 * Edits a working copy of the terminal's multicast groups in a modal list and gives it back
 * through groups(); nothing here touches a socket. groups_ and memberships_ run in parallel, one
 * entry for each row of the list, so an edit has to change both at the same index and then call
 * Fill, which rebuilds the list from them. The text field is the way in for new and changed
 * groups: Add and Replace both take it through Read, which either yields a parsed group or shows
 * why there is none. Choosing a row copies its group into the field, ready to be altered and put
 * back.
 */
#include "ui/terminal/MulticastGroupsDialog.h"

#include "ui/endpoint/GroupMemberships.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <variant>

namespace {

// The group as the list shows it: the written form, and where it is
// joined when no interface is named.
QString ListText(const MulticastGroup& group) {
    const QString written = QString::fromStdString(group.ToString());
    return group.everyInterface() ? MulticastGroupsDialog::tr("%1 (every interface)").arg(written) : written;
}

}  // namespace

MulticastGroupsDialog::MulticastGroupsDialog(const std::vector<MulticastGroup>& groups, const QStringList& memberships,
                                             QWidget* parent)
    : QDialog(parent),
      groups_(groups),
      memberships_(memberships),
      list_(new QListWidget(this)),
      field_(new QLineEdit(this)),
      problem_(new QLabel(this)),
      add_(new QPushButton(tr("&Add"), this)),
      replace_(new QPushButton(tr("&Replace"), this)),
      remove_(new QPushButton(tr("Re&move"), this)) {
    // The object names let the widgets be found from outside with findChild.
    setWindowTitle(tr("Multicast Groups"));
    list_->setObjectName(QStringLiteral("groups"));
    field_->setObjectName(QStringLiteral("group"));
    problem_->setObjectName(QStringLiteral("problem"));
    field_->setPlaceholderText(tr("GROUP[@INTERFACE][,source=ADDR]"));
    problem_->setWordWrap(true);
    // Wide enough for a source-specific group on an interface with the
    // longest name Linux gives, so that none is cut at the size it opens.
    const QString widest = QStringLiteral("239.255.255.255@enx00e04c680b1f,source=255.255.255.255");
    // The text's width alone is not enough: the frame on both sides, a vertical scroll bar and the
    // item's own margins take their share of the list's width too.
    list_->setMinimumWidth(list_->fontMetrics().horizontalAdvance(widest) + 2 * list_->frameWidth() +
                           list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent) +
                           list_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) * 4);
    problem_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* groupLabel = new QLabel(tr("&Group:"), this);
    groupLabel->setBuddy(field_);
    auto* listLabel = new QLabel(tr("Groups &joined:"), this);
    listLabel->setBuddy(list_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Enter in the field adds; an empty field's Enter is OK.
    add_->setDefault(true);
    // In a dialog a push button with autoDefault becomes the default one when it gets the focus.
    // Turning it off for the others leaves Enter with Add.
    for (QPushButton* button : buttons->findChildren<QPushButton*>()) {
        button->setAutoDefault(false);
    }
    for (QPushButton* button : {replace_, remove_}) {
        button->setAutoDefault(false);
    }

    auto* layout = new QGridLayout(this);
    layout->addWidget(listLabel, 0, 0, 1, 2);
    // The list spans rows 1 to 3 and only row 3 stretches, so extra height goes to the list while
    // Remove stays level with its top.
    layout->addWidget(list_, 1, 0, 3, 1);
    layout->addWidget(remove_, 1, 1);
    layout->addWidget(groupLabel, 4, 0, 1, 2);
    layout->addWidget(field_, 5, 0);
    layout->addWidget(add_, 5, 1);
    layout->addWidget(problem_, 6, 0);
    layout->addWidget(replace_, 6, 1, Qt::AlignTop);
    layout->addWidget(buttons, 7, 0, 1, 2);
    layout->setRowStretch(3, 1);

    connect(add_, &QPushButton::clicked, this, &MulticastGroupsDialog::Add);
    connect(replace_, &QPushButton::clicked, this, &MulticastGroupsDialog::Replace);
    connect(remove_, &QPushButton::clicked, this, &MulticastGroupsDialog::Remove);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(list_, &QListWidget::currentRowChanged, this, [this](int row) {
        // The row is -1 when nothing is current. The field gets the plain written form, not the
        // list's text, because "(every interface)" is no part of what Parse reads.
        if (row >= 0 && static_cast<std::size_t>(row) < groups_.size()) {
            field_->setText(QString::fromStdString(groups_[static_cast<std::size_t>(row)].ToString()));
        }
        RefreshButtons();
    });
    // textEdited comes only from the user's typing, not from setText or clear, so a reason stays
    // readable until the text is really being corrected.
    connect(field_, &QLineEdit::textEdited, problem_, &QLabel::clear);
    // Fill blocks the list's signals, so choosing the first row here does not copy its group into
    // the field: the dialog opens ready for a new group.
    Fill(groups_.empty() ? -1 : 0);
    field_->clear();
    field_->setFocus();
}

// Parses the trimmed field. On failure the reason is shown and the focus goes back to the field,
// whose text is left as typed so that it can be corrected; on success an earlier reason is
// cleared.
std::optional<MulticastGroup> MulticastGroupsDialog::Read() {
    const QString written = field_->text().trimmed();
    // Parse gets a view into these bytes, so they need a name that keeps them alive through the
    // call.
    const QByteArray bytes = written.toUtf8();
    auto parsed = MulticastGroup::Parse(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (const auto* error = std::get_if<MulticastGroup::ParseError>(&parsed)) {
        problem_->setText(GroupMemberships::ProblemText(*error, written));
        field_->setFocus();
        return std::nullopt;
    }
    problem_->clear();
    return std::get<MulticastGroup>(parsed);
}

// Runs for the button and, as Add is the default button, for Enter in the field. After a group is
// taken the field is emptied, so a second Enter closes the dialog; after a refused one the text
// and the dialog stay.
void MulticastGroupsDialog::Add() {
    if (field_->text().trimmed().isEmpty()) {
        accept();
        return;
    }
    const auto group = Read();
    if (!group) {
        return;
    }
    // A group already held is not added again; its row is chosen instead, so the user sees where
    // it is.
    const auto held = std::find(groups_.begin(), groups_.end(), *group);
    if (held != groups_.end()) {
        Fill(static_cast<int>(held - groups_.begin()));
    } else {
        groups_.push_back(*group);
        // An empty membership marks a group that is not joined yet; Fill turns it into the tooltip
        // that says so.
        memberships_ << QString();
        Fill(static_cast<int>(groups_.size()) - 1);
    }
    field_->clear();
    field_->setFocus();
}

// Needs a chosen row and a field that parses; otherwise the groups stay as they are. Unlike Add it
// leaves the field's text in place.
void MulticastGroupsDialog::Replace() {
    const int row = list_->currentRow();
    if (row < 0) {
        return;
    }
    const auto group = Read();
    if (!group) {
        return;
    }
    const auto index = static_cast<std::size_t>(row);
    // A group written twice is held once.
    const auto held = std::find(groups_.begin(), groups_.end(), *group);
    // The new text equals another row's group, so the chosen row goes and the other stays. The
    // search is repeated after the erase because the rows below have moved up: with A, B, C and
    // row 0 replaced by C, the list becomes B, C and row 1 is chosen.
    if (held != groups_.end() && held != groups_.begin() + row) {
        groups_.erase(groups_.begin() + row);
        memberships_.removeAt(row);
        Fill(static_cast<int>(std::find(groups_.begin(), groups_.end(), *group) - groups_.begin()));
        return;
    }
    // An unchanged group keeps its membership text, since it is still joined where that text says.
    if (groups_[index] != *group) {
        groups_[index] = *group;
        memberships_[row] = QString();
    }
    Fill(row);
}

void MulticastGroupsDialog::Remove() {
    const int row = list_->currentRow();
    if (row < 0) {
        return;
    }
    groups_.erase(groups_.begin() + row);
    memberships_.removeAt(row);
    // The row that moved up into the gap is chosen, or the new last one: removing row 2 of 3
    // chooses min(2, 1) = 1. Removing the only row gives min(0, -1) = -1, which chooses none.
    Fill(std::min(row, static_cast<int>(groups_.size()) - 1));
    field_->clear();
}

// Rebuilds the whole list from groups_ and chooses the row current, or none for -1. With the
// signals blocked, currentRowChanged does not overwrite the field, but neither does it refresh the
// buttons, so that is done by hand at the end.
void MulticastGroupsDialog::Fill(int current) {
    const QSignalBlocker blocker(list_);
    list_->clear();
    for (std::size_t index = 0; index < groups_.size(); ++index) {
        auto* item = new QListWidgetItem(ListText(groups_[index]), list_);
        const auto row = static_cast<qsizetype>(index);
        // The memberships come from the caller and may be fewer than the groups; a row without one
        // counts as not joined yet.
        const QString where = row < memberships_.size() ? memberships_[row] : QString();
        item->setToolTip(where.isEmpty() ? tr("joined when OK is pressed") : where);
    }
    list_->setCurrentRow(current);
    RefreshButtons();
}

void MulticastGroupsDialog::RefreshButtons() {
    const bool chosen = list_->currentRow() >= 0;
    replace_->setEnabled(chosen);
    remove_->setEnabled(chosen);
}
