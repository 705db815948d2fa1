#pragma once

#include "core/multicast/MulticastGroup.h"
#include "ui/endpoint/GroupMemberships.h"
#include "ui/settings/SettingsStore.h"
#include "ui/system/NetworkInterfaces.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <vector>

class LineEdit;
class QAction;
class QMenu;
class TerminalDialog;
class TerminalSocket;

// The multicast groups the terminal window's socket is a member of: edited
// in "Multicast Groups..." (the send buffer's menu and its shortcut), kept
// as [Options] MulticastGroups, joined on every socket the window makes.
// The interfaces are looked at again every few seconds, so that one that
// comes up is joined and one that goes is dropped without a restart; the
// status line says how many groups on how many interfaces, the tooltip
// which, and the window's message what changed.
class TerminalGroups : public QObject {
    Q_OBJECT
public:
    // Often enough that a cable plugged in is followed while the user still
    // looks; listing the interfaces costs a few system calls.
    static constexpr int InterfaceCheckMs = 3000;

    TerminalGroups(TerminalDialog* window, LineEdit* buffer, const SettingsStore& settings,
                   InterfaceLister interfaces = MulticastInterfaces);
    ~TerminalGroups() override;

    QAction* openAction() const { return openAction_; }
    const std::vector<MulticastGroup>& groups() const { return groups_; }

    // Joins the groups on a new socket.
    void Attach(TerminalSocket& socket);
    // The socket is about to go; its memberships go with it.
    void Detach();
    // The groups from now on: the removed ones are left, the new ones
    // joined, all kept in the settings.
    void SetGroups(std::vector<MulticastGroup> groups);
    // Follows the interfaces that came and went since the last look.
    void RefreshInterfaces();
    // Opens the dialog (modal to the window, without blocking); OK applies.
    void OpenDialog();

private:
    void AddMenu(QMenu* menu);
    void Load();
    // Says what changed in the window's message.
    void Say(const std::vector<GroupMemberships::Outcome>& outcomes);
    void ShowMembership();
    // One line for each group: where it is joined now, and what refused.
    QStringList Memberships() const;

    TerminalDialog* window_;
    SettingsStore settings_;
    InterfaceLister interfaces_;
    std::vector<MulticastGroup> groups_;
    std::unique_ptr<GroupMemberships> memberships_;
    QAction* openAction_;
    QTimer interfaceCheck_;
};
