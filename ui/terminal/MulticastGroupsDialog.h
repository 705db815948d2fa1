#pragma once

#include "core/multicast/MulticastGroup.h"

#include <QDialog>
#include <QString>

#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

// The terminal's multicast groups, edited as a list of written forms
// ("GROUP[@INTERFACE][,source=ADDR]"): one text field reads a group, says
// at once why it is none, and adds it or puts it in the place of the one
// chosen. Nothing changes on the socket until OK.
class MulticastGroupsDialog : public QDialog {
    Q_OBJECT
public:
    // memberships, one line for each group, says where each is joined now.
    MulticastGroupsDialog(const std::vector<MulticastGroup>& groups, const QStringList& memberships,
                          QWidget* parent = nullptr);

    std::vector<MulticastGroup> groups() const { return groups_; }

    // The field's group added, or why not, said beside the field; an empty
    // field closes the dialog as OK does, so Enter ends the editing.
    void Add();
    // The field's group in the place of the one chosen.
    void Replace();
    void Remove();

    QLineEdit* field() const { return field_; }
    QListWidget* list() const { return list_; }
    QLabel* problem() const { return problem_; }

private:
    // The field's group, or nothing with the reason shown.
    std::optional<MulticastGroup> Read();
    void Fill(int current);
    void RefreshButtons();

    std::vector<MulticastGroup> groups_;
    QStringList memberships_;
    QListWidget* list_;
    QLineEdit* field_;
    QLabel* problem_;
    QPushButton* add_;
    QPushButton* replace_;
    QPushButton* remove_;
};
