#pragma once

#include "core/replyrules/ReplyRule.h"
#include "ui/dialogkit/DialogServices.h"
#include "ui/dialogkit/FileProblemBar.h"

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class ReplyResponder;
class ReplyRuleDialog;
class ReplyRulesStore;

// "Reply Rules": the rules, one a row with a check box that enables it and
// what it answered, kept open beside the terminal. It adds, edits, deletes
// and moves rules, imports and exports rules files, and holds the one switch
// for all rules, which its owner keeps and acts on. While the rules' file
// could not be read it says why and offers to read it again or replace it,
// and changes nothing.
class ReplyRulesWindow : public QWidget {
    Q_OBJECT
public:
    // How often the counts of the rules are shown afresh while it is open.
    static constexpr int RefreshMs = 250;

    ReplyRulesWindow(ReplyRulesStore& store, const ReplyResponder& responder, const DialogServices& services,
                     QWidget* parent);

    QTreeWidget* tree() const { return tree_; }
    QCheckBox* replyingBox() const { return replying_; }
    QPushButton* button(const QString& text) const;
    FileProblemBar* fileProblemBar() const { return fileProblem_; }
    ReplyRuleDialog* ruleDialog() const;
    QString notice() const;
    void ShowNotice(const QString& text);
    // Shows the switch as its owner has it, without a notification.
    void SetReplying(bool on);

signals:
    void replyingToggled(bool on);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Refill();
    void FitColumns();
    void RefreshCounts();
    void OnItemChanged(QTreeWidgetItem* item, int column);
    std::optional<std::size_t> SelectedIndex() const;
    void Select(std::size_t index);
    void Add();
    void Edit();
    void Delete();
    void MoveBy(int offset);
    void MoveUp() { MoveBy(-1); }
    void MoveDown() { MoveBy(1); }
    void Import();
    void Export();
    FileProblemBar::Actions FileProblemActions();
    void OpenRuleDialog(const QString& title, const ReplyRule& rule, std::optional<std::size_t> replacing);
    QPushButton* AddButton(const QString& text, void (ReplyRulesWindow::*handler)());

    ReplyRulesStore& store_;
    const ReplyResponder& responder_;
    DialogServices services_;
    QCheckBox* replying_;
    FileProblemBar* fileProblem_;
    QTreeWidget* tree_;
    QLabel* notice_;
    QWidget* buttons_;
    // The buttons that change or write the rules: none does while their
    // file is unread.
    std::vector<QPushButton*> changing_;
    // Cleared by Qt when the dialog goes, also while this object itself is
    // being destroyed and takes its children with it.
    QPointer<ReplyRuleDialog> ruleDialog_;
    QTimer refresh_;
    bool refilling_ = false;
};
