/*
 * Shows the store's rules as rows and turns clicks into changes of the store. A handler does not
 * edit the rows itself: it hands the store a change, the store emits changed(), and Refill brings
 * the rows in line before that call returns, so a handler can select a row straight afterwards.
 * The counts come from the responder on a timer, apart from the rules. Filling a row raises the
 * same itemChanged signal as a user's click on its check box, so refilling_ marks the window's own
 * writes.
 */
#include "ui/replyrules/ReplyRulesWindow.h"

#include "core/replyrules/ReplyRules.h"
#include "ui/dialogkit/CellText.h"
#include "ui/dialogkit/FileProblemBar.h"
#include "ui/replyrules/ReplyResponder.h"
#include "ui/replyrules/ReplyRuleDialog.h"
#include "ui/replyrules/ReplyRulesStore.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

namespace {

// The order must match the header labels set in the constructor; ColumnCount stands last because
// it sizes the tree and the arrays in FitColumns.
enum Column { NameColumn, MatchColumn, ReplyColumn, DelayColumn, CountsColumn, ColumnCount };

QString FormName(SendBytesForm form) {
    switch (form) {
    case SendBytesForm::TextWithEscapes:
        return ReplyRulesWindow::tr("escapes");
    case SendBytesForm::HexBytes:
        return ReplyRulesWindow::tr("hex");
    case SendBytesForm::Text:
        break;
    }
    return ReplyRulesWindow::tr("text");
}

// A delay of 250 with once gives "250 ms, once", no delay with once gives "once", and a rule with
// neither leaves the cell empty.
QString DelayText(const ReplyRule& rule) {
    QString text = rule.delayMs > 0 ? ReplyRulesWindow::tr("%1 ms").arg(rule.delayMs) : QString();
    if (rule.once) {
        text += text.isEmpty() ? ReplyRulesWindow::tr("once") : ReplyRulesWindow::tr(", once");
    }
    return text;
}

// The answered count is shown even at 0; the others appear when they are above 0, so a quiet rule
// reads "0 answered".
QString CountsText(const ReplyResponder::RuleCounts& counts) {
    QString text = ReplyRulesWindow::tr("%1 answered").arg(counts.answered);
    if (counts.heldBack > 0) {
        text += ReplyRulesWindow::tr(", %1 held back").arg(counts.heldBack);
    }
    if (counts.refused > 0) {
        text += ReplyRulesWindow::tr(", %1 refused").arg(counts.refused);
    }
    if (counts.notSent > 0) {
        text += ReplyRulesWindow::tr(", %1 not sent: ended").arg(counts.notSent);
    }
    return text;
}

QString FileFilter() {
    return ReplyRulesWindow::tr("Reply rules (*.json);;All files (*)");
}

}  // namespace

ReplyRulesWindow::ReplyRulesWindow(ReplyRulesStore& store, const ReplyResponder& responder,
                                   const DialogServices& services, QWidget* parent)
    : QWidget(parent, Qt::Window),
      store_(store),
      responder_(responder),
      services_(services),
      replying_(new QCheckBox(tr("Answer by These Rules"), this)),
      fileProblem_(new FileProblemBar(services, FileProblemActions(), this)),
      tree_(new QTreeWidget(this)),
      notice_(new QLabel(this)),
      buttons_(new QWidget(this)) {
    setWindowTitle(tr("Reply Rules"));
    tree_->setColumnCount(ColumnCount);
    tree_->setHeaderLabels({tr("Name"), tr("Match"), tr("Reply"), tr("Delay"), tr("Answered")});
    tree_->setRootIsDecorated(false);
    tree_->setUniformRowHeights(true);
    tree_->header()->setStretchLastSection(true);
    notice_->setWordWrap(true);
    notice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* buttonRow = new QHBoxLayout(buttons_);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    // The buttons Refill disables while the file is unread. Export is among them, since it writes
    // the rules in use; Close is not, so the window can still be closed.
    changing_ = {
        AddButton(tr("Add\u2026"), &ReplyRulesWindow::Add),
        AddButton(tr("Edit\u2026"), &ReplyRulesWindow::Edit),
        AddButton(tr("Delete"), &ReplyRulesWindow::Delete),
        AddButton(tr("Move Up"), &ReplyRulesWindow::MoveUp),
        AddButton(tr("Move Down"), &ReplyRulesWindow::MoveDown),
        AddButton(tr("Import\u2026"), &ReplyRulesWindow::Import),
        AddButton(tr("Export\u2026"), &ReplyRulesWindow::Export),
    };
    buttonRow->addStretch();
    // As the Saved Datagrams window has: a window beside the terminal that
    // the keyboard alone can close.
    auto* close = new QPushButton(tr("Close"), buttons_);
    buttonRow->addWidget(close);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    connect(fileProblem_, &FileProblemBar::said, this, &ReplyRulesWindow::ShowNotice);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(fileProblem_);
    layout->addWidget(replying_);
    layout->addWidget(tree_);
    layout->addWidget(buttons_);
    layout->addWidget(notice_);
    resize(720, 320);

    connect(replying_, &QCheckBox::toggled, this, &ReplyRulesWindow::replyingToggled);
    connect(tree_, &QTreeWidget::itemChanged, this, &ReplyRulesWindow::OnItemChanged);
    // The viewport is watched, not the window, because its width is the room the columns share; it
    // also changes when a scroll bar comes or goes.
    tree_->viewport()->installEventFilter(this);
    connect(tree_, &QTreeWidget::itemActivated, this, [this] { Edit(); });
    connect(&store_, &ReplyRulesStore::changed, this, &ReplyRulesWindow::Refill);
    refresh_.setInterval(RefreshMs);
    connect(&refresh_, &QTimer::timeout, this, &ReplyRulesWindow::RefreshCounts);
    refresh_.start();
    // Last, because it fills the tree, the problem bar and the buttons made above. The store may
    // have been loaded before this window was there to hear changed().
    Refill();
}

// Needs the layout of buttons_ to be in place already, which is why the constructor makes the row
// before it calls this.
QPushButton* ReplyRulesWindow::AddButton(const QString& text, void (ReplyRulesWindow::*handler)()) {
    auto* button = new QPushButton(text, buttons_);
    buttons_->layout()->addWidget(button);
    connect(button, &QPushButton::clicked, this, handler);
    return button;
}

// Finds a button by its text as shown, that is translated and with its ellipsis; null when none
// has that text.
QPushButton* ReplyRulesWindow::button(const QString& text) const {
    for (auto* button : buttons_->findChildren<QPushButton*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

QString ReplyRulesWindow::notice() const {
    return notice_->text();
}

void ReplyRulesWindow::ShowNotice(const QString& text) {
    notice_->setText(text);
}

// The blocker keeps toggled from being passed on as replyingToggled, which would tell the owner of
// a change it made itself.
void ReplyRulesWindow::SetReplying(bool on) {
    const QSignalBlocker quiet(replying_);
    replying_->setChecked(on);
}

// Runs at each changed() of the store, also when a load failed: the rules are then the old ones,
// but the problem bar and the enabled state differ.
void ReplyRulesWindow::Refill() {
    // Kept as an index, not as an item, since rows are reused for other rules. It is read before
    // rows are taken away, which can move the current item.
    const std::optional<std::size_t> selected = SelectedIndex();
    refilling_ = true;
    // The rows are kept and filled afresh, not made anew: a check box's own
    // change comes here from inside its row, which must not go away under it.
    const auto& rules = store_.rules().rules();
    // Surplus rows go from the end, whichever rule was deleted: with the first of three gone, the
    // third row is dropped and the other two are filled with the rules that remain.
    while (tree_->topLevelItemCount() > static_cast<int>(rules.size())) {
        delete tree_->takeTopLevelItem(tree_->topLevelItemCount() - 1);
    }
    while (tree_->topLevelItemCount() < static_cast<int>(rules.size())) {
        auto* item = new QTreeWidgetItem(tree_);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    }
    for (std::size_t index = 0; index < rules.size(); ++index) {
        const ReplyRule& rule = rules[index];
        QTreeWidgetItem* item = tree_->topLevelItem(static_cast<int>(index));
        item->setCheckState(NameColumn, rule.enabled ? Qt::Checked : Qt::Unchecked);
        CellText::Set(item, NameColumn, QString::fromStdString(rule.name));
        CellText::Set(item, MatchColumn, QString::fromStdString(rule.match.Description()));
        CellText::Set(item, ReplyColumn,
                      FormName(rule.reply.form) + QStringLiteral(": ") + QString::fromStdString(rule.reply.data));
        item->setText(DelayColumn, DelayText(rule));
    }
    // Cleared before RefreshCounts, which sets and clears the flag for itself.
    refilling_ = false;
    RefreshCounts();
    FitColumns();
    if (selected && tree_->topLevelItemCount() > 0) {
        // Selects the same position, or the last row when that position is gone: with the third of
        // three rules deleted, index 2 becomes min(2, 1) = 1.
        Select(std::min<std::size_t>(*selected, static_cast<std::size_t>(tree_->topLevelItemCount() - 1)));
    }
    fileProblem_->Show(store_.unread(), store_.path());
    for (QPushButton* button : changing_) {
        button->setEnabled(!store_.unread());
    }
    tree_->setEnabled(!store_.unread());
}

// With a room of 600 and wants of 40, 300, 400, 60 and 80, the sorted widths 40, 60 and 80 fit and
// use 180. Two columns of 300 would then need 780 in all, so the cut is (600 - 180) / 2 = 210 and
// the two widest get 210 each.
void ReplyRulesWindow::FitColumns() {
    // Every column as wide as what it holds when all fit; when they do not,
    // the widest are cut to one width, so that a long pattern or reply
    // leaves the others, the counts among them, whole and in sight.
    const QAbstractItemView* view = tree_;
    std::array<int, ColumnCount> wants{};
    for (int column = 0; column < ColumnCount; ++column) {
        // Asked through the base class, because QTreeView makes its own override of
        // sizeHintForColumn protected.
        wants[static_cast<std::size_t>(column)] =
            std::max(view->sizeHintForColumn(column), tree_->header()->sectionSizeHint(column));
    }
    std::array<int, ColumnCount> ascending = wants;
    std::sort(ascending.begin(), ascending.end());
    const int room = tree_->viewport()->width();
    // Stays at the largest int when all columns fit, so the min below cuts none.
    int cut = std::numeric_limits<int>::max();
    int used = 0;
    for (std::size_t index = 0; index < ascending.size(); ++index) {
        const int left = static_cast<int>(ascending.size() - index);
        if (used + ascending[index] * left > room) {
            // Not below the header's least section width. In a very narrow window the columns may
            // therefore be wider together than the room, and the tree scrolls.
            cut = std::max(tree_->header()->minimumSectionSize(), (room - used) / left);
            break;
        }
        used += ascending[index];
    }
    for (int column = 0; column < ColumnCount; ++column) {
        tree_->setColumnWidth(column, std::min(wants[static_cast<std::size_t>(column)], cut));
    }
}

bool ReplyRulesWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tree_->viewport() && event->type() == QEvent::Resize) {
        FitColumns();
    }
    // The event is passed on, not swallowed: the tree still has to handle its own resize.
    return QWidget::eventFilter(watched, event);
}

// Called by the timer and at the end of Refill. A row whose rule the responder does not hold at
// the same index under the same name gets an empty cell, not another rule's counts.
void ReplyRulesWindow::RefreshCounts() {
    const auto& counts = responder_.ruleCounts();
    const auto& rules = store_.rules().rules();
    // setText raises itemChanged as well, so these writes are marked as the window's own.
    refilling_ = true;
    bool changed = false;
    for (int row = 0; row < tree_->topLevelItemCount(); ++row) {
        const auto index = static_cast<std::size_t>(row);
        // The responder may hold other rules for a moment: counts go by name.
        const bool same = index < counts.size() && index < responder_.rules().size() && index < rules.size() &&
                          responder_.rules().rules()[index].name == rules[index].name;
        const QString text = same ? CountsText(counts[index]) : QString();
        // Unchanged texts are left alone, so that a tick without news does not measure and fit the
        // columns again.
        if (tree_->topLevelItem(row)->text(CountsColumn) != text) {
            tree_->topLevelItem(row)->setText(CountsColumn, text);
            changed = true;
        }
    }
    refilling_ = false;
    // Longer counts take their room from the widest columns.
    if (changed) {
        FitColumns();
    }
}

// Arrives for a change to any cell. What is left after these checks is a click on a rule's check
// box, which sits in the name column.
void ReplyRulesWindow::OnItemChanged(QTreeWidgetItem* item, int column) {
    if (refilling_ || column != NameColumn) {
        return;
    }
    const auto index = static_cast<std::size_t>(tree_->indexOfTopLevelItem(item));
    const bool enabled = item->checkState(NameColumn) == Qt::Checked;
    // A change of the cell that leaves the check as the rule has it is no change of the rule, and
    // would only write the file again.
    if (index >= store_.rules().size() || store_.rules().rules()[index].enabled == enabled) {
        return;
    }
    // The store emits changed() within this call, so Refill runs while the row's own signal is
    // still being handled. With no problem the empty text clears an older notice.
    ShowNotice(store_
                   .Change([&](ReplyRules& rules) -> std::optional<ListProblem> {
                       rules.SetEnabled(index, enabled);
                       return std::nullopt;
                   })
                   .Problem()
                   .value_or(QString()));
}

// The row is also the rule's index in the store, because Refill fills the rows in the order of the
// rules.
std::optional<std::size_t> ReplyRulesWindow::SelectedIndex() const {
    QTreeWidgetItem* item = tree_->currentItem();
    if (item == nullptr) {
        return std::nullopt;
    }
    const int row = tree_->indexOfTopLevelItem(item);
    return row < 0 ? std::nullopt : std::optional<std::size_t>(static_cast<std::size_t>(row));
}

void ReplyRulesWindow::Select(std::size_t index) {
    tree_->setCurrentItem(tree_->topLevelItem(static_cast<int>(index)));
}

void ReplyRulesWindow::Add() {
    ReplyRule rule;
    // Counted from the rules there are: with three, the new one starts as "rule 4".
    rule.name = tr("rule %1").arg(store_.rules().size() + 1).toStdString();
    OpenRuleDialog(tr("Add Reply Rule"), rule, std::nullopt);
}

void ReplyRulesWindow::Edit() {
    if (const auto index = SelectedIndex()) {
        OpenRuleDialog(tr("Edit Reply Rule"), store_.rules().rules()[*index], index);
    }
}

// Serves both Add and Edit: without an index to replace, the submitted rule is added at the end.
void ReplyRulesWindow::OpenRuleDialog(const QString& title, const ReplyRule& rule,
                                      std::optional<std::size_t> replacing) {
    // One dialog at a time. The pointer is null once an earlier one has gone, and deleting null
    // does nothing.
    delete ruleDialog_;
    ruleDialog_ = new ReplyRuleDialog(title, rule, this);
    ruleDialog_->setAttribute(Qt::WA_DeleteOnClose);
    connect(ruleDialog_, &ReplyRuleDialog::submitted, this, [this, replacing](const ReplyRule& changed) {
        // Worked out before the change, while the size is still the old one: added to three rules,
        // the new rule gets index 3, which is the row to select afterwards.
        const std::size_t at = replacing.value_or(store_.rules().size());
        const auto outcome = store_.Change(
            [&](ReplyRules& rules) { return replacing ? rules.Replace(at, changed) : rules.Add(changed); });
        // A refused rule keeps the dialog open with what was typed. One that was taken into use
        // but not written closes it, and the notice tells why.
        if (outcome.refused) {
            ruleDialog_->ShowProblem(*outcome.refused);
            return;
        }
        ShowNotice(outcome.notWritten.value_or(QString()));
        // Closed, it goes at the next turn of the event loop; it is no
        // longer the open one from now.
        std::exchange(ruleDialog_, nullptr)->accept();
        Select(at);
    });
    // Returns at once, with the dialog modal to this window; the result comes later through
    // submitted.
    ruleDialog_->open();
}

// Refill keeps the position, so the rule after the deleted one becomes selected, or the new last
// one.
void ReplyRulesWindow::Delete() {
    if (const auto index = SelectedIndex()) {
        ShowNotice(store_
                       .Change([&](ReplyRules& rules) -> std::optional<ListProblem> {
                           rules.Remove(*index);
                           return std::nullopt;
                       })
                       .Problem()
                       .value_or(QString()));
    }
}

// Reckoned in signed numbers, so that moving the first rule up gives -1 and is turned away instead
// of wrapping to a huge index. The order matters beyond looks: the first rule that matches is the
// one that answers.
void ReplyRulesWindow::MoveBy(int offset) {
    const auto index = SelectedIndex();
    const auto size = static_cast<std::ptrdiff_t>(store_.rules().size());
    if (!index || static_cast<std::ptrdiff_t>(*index) + offset < 0 ||
        static_cast<std::ptrdiff_t>(*index) + offset >= size) {
        return;
    }
    const auto to = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(*index) + offset);
    ShowNotice(store_
                   .Change([&](ReplyRules& rules) -> std::optional<ListProblem> {
                       rules.Move(*index, to);
                       return std::nullopt;
                   })
                   .Problem()
                   .value_or(QString()));
    // Refill kept the old position selected, which now holds the neighbour; this follows the moved
    // rule, so that repeated clicks carry it further.
    Select(to);
}

void ReplyRulesWindow::Import() {
    // An empty path means that no file was chosen; the rules and the notice then stay as they are.
    const QString file = services_.chooseOpenFile(this, tr("Import Reply Rules"), FileFilter());
    if (!file.isEmpty()) {
        // A file that is not valid changes nothing: the rules in use stay.
        ShowNotice(store_.Import(file).Problem().value_or(tr("Imported %1").arg(file)));
    }
}

void ReplyRulesWindow::Export() {
    const QString file = services_.chooseSaveFile(this, tr("Export Reply Rules"), FileFilter());
    if (!file.isEmpty()) {
        // Export gives a problem or nothing, so the success text is what stands in for nothing.
        ShowNotice(store_.Export(file).value_or(tr("Exported to %1").arg(file)));
    }
}

// Called while the constructor is still initialising members, before the tree is made. It may
// therefore only build the functions, which touch the store later, when the bar calls them.
FileProblemBar::Actions ReplyRulesWindow::FileProblemActions() {
    return {[this] { return store_.Load(); },
            [this]() -> FileProblemBar::Replaced {
                auto replaced = store_.ReplaceUnread();
                return {replaced.keptAs, replaced.problem};
            }};
}

ReplyRuleDialog* ReplyRulesWindow::ruleDialog() const {
    return ruleDialog_;
}
