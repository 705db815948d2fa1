#pragma once

#include "ui/replyrules/ReplyResponder.h"
#include "ui/replyrules/ReplyRulesStore.h"
#include "ui/settings/SettingsStore.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

class QAction;
class ReplyRulesWindow;
class TerminalDialog;

// The reply rules as the terminal window uses them: the "Reply Rules"
// window (from the history pane's menu and its shortcut), the switch for
// all rules kept as [Options] ReplyRules, and the responder that answers
// what arrives on the terminal's socket from that socket, on its reader
// thread; the window records and counts each reply as "Send" does and hands
// what the rules did here. While the switch is on the status line says
// "replying: n answered", and how many were held back or refused.
class TerminalReplies : public QObject {
    Q_OBJECT
public:
    // How often the status line's count is brought up to date.
    static constexpr int StatusRefreshMs = 250;

    TerminalReplies(TerminalDialog* window, const SettingsStore& settings, const QString& rulesPath);
    ~TerminalReplies() override;

    QAction* openAction() const { return openAction_; }
    ReplyRulesStore& store() { return store_; }
    const ReplyResponder& responder() const { return responder_; }
    bool isReplying() const { return responder_.isActive(); }
    // For every socket the window makes: the rules answer on it.
    std::shared_ptr<DatagramAnswerer> answerer() const { return responder_.answerer(); }
    // What the rules did on the window's socket.
    void Count(const RuleReply& reply) { responder_.Count(reply); }
    // Opens the window, or brings it to the front.
    ReplyRulesWindow& ShowWindow();
    // nullptr until it was first opened.
    ReplyRulesWindow* window() const { return rulesWindow_; }
    void SetReplying(bool on);

private:
    void ShowCount();

    TerminalDialog* terminal_;
    SettingsStore settings_;
    ReplyRulesStore store_;
    ReplyResponder responder_;
    QAction* openAction_;
    ReplyRulesWindow* rulesWindow_ = nullptr;
    QTimer status_;
};
