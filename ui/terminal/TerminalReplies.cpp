/*
 * Connects the stored reply rules to the responder that applies them, and shows the result on the
 * terminal's status line. Rules pass from the store to the responder at construction and again on
 * each change. Switching on or off goes through SetReplying, which keeps the responder, the rules
 * window and the polling timer in step.
 */
#include "ui/terminal/TerminalReplies.h"

#include "ui/dialogkit/WindowPlacement.h"
#include "ui/replyrules/ReplyRulesWindow.h"
#include "ui/terminal/StatusArea.h"
#include "ui/terminal/TerminalDialog.h"

#include <QAction>

TerminalReplies::TerminalReplies(TerminalDialog* window, const SettingsStore& settings, const QString& rulesPath)
    : QObject(window),
      terminal_(window),
      settings_(settings),
      store_(rulesPath),
      openAction_(new QAction(tr("Reply Rules\u2026"), this)) {
    store_.Load();
    // Handed over directly because the changed signal is connected only afterwards.
    responder_.SetRules(store_.rules());
    connect(&store_, &ReplyRulesStore::changed, this, [this] { responder_.SetRules(store_.rules()); });
    openAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
    openAction_->setShortcutContext(Qt::WindowShortcut);
    window->addAction(openAction_);
    connect(openAction_, &QAction::triggered, this, [this] { ShowWindow(); });
    connect(&responder_, &ReplyResponder::refusedReply, this, [this](const QString& rule, const QString& reason) {
        // Before the rules window is first opened there is nowhere to show the notice, so it is
        // dropped.
        if (rulesWindow_ != nullptr) {
            rulesWindow_->ShowNotice(tr("rule '%1': reply not sent: %2").arg(rule, reason));
        }
    });
    status_.setInterval(StatusRefreshMs);
    connect(&status_, &QTimer::timeout, this, &TerminalReplies::ShowCount);
    // A window started with the switch on answers at once.
    SetReplying(settings_.LoadReplyRules());
}

TerminalReplies::~TerminalReplies() {
    // The responder is a member, destroyed before the QObject base drops this object's
    // connections. Cutting them here keeps a late signal from reaching a half-destroyed object.
    responder_.disconnect(this);
}

ReplyRulesWindow& TerminalReplies::ShowWindow() {
    if (rulesWindow_ == nullptr) {
        rulesWindow_ = new ReplyRulesWindow(store_, responder_, terminal_->services(), terminal_);
        // Set before the connection below, so that showing the current state cannot be taken for a
        // user's toggle and saved.
        rulesWindow_->SetReplying(responder_.isActive());
        connect(rulesWindow_, &ReplyRulesWindow::replyingToggled, this, [this](bool on) {
            SetReplying(on);
            settings_.SaveReplyRules(on);
        });
        // Done only on creation; later calls do not place the window again.
        WindowPlacement::PlaceBeside(*rulesWindow_, *terminal_);
    }
    rulesWindow_->show();
    rulesWindow_->raise();
    rulesWindow_->activateWindow();
    return *rulesWindow_;
}

// Does not save the choice; the rules window's toggle handler does that itself.
void TerminalReplies::SetReplying(bool on) {
    responder_.SetActive(on);
    if (rulesWindow_ != nullptr) {
        rulesWindow_->SetReplying(on);
    }
    if (on) {
        status_.start();
        // Shows the count now rather than after the first 250 ms tick.
        ShowCount();
        return;
    }
    // Stopped before the fact is cleared, since a later tick would put the count back.
    status_.stop();
    terminal_->statusArea().SetFact(StatusArea::Fact::Replying, {});
}

void TerminalReplies::ShowCount() {
    // What was held back or refused is a datagram not answered: it stays in
    // every form.
    QString unanswered;
    if (responder_.heldBack() > 0) {
        unanswered += tr(", %1 held back").arg(responder_.heldBack());
    }
    if (responder_.refused() > 0) {
        unanswered += tr(", %1 refused").arg(responder_.refused());
    }
    // With 12 answered, 3 held back and none refused, the forms are "replying: 12 answered, 3 held
    // back" and "replying: 12, 3 held back".
    terminal_->statusArea().SetFact(StatusArea::Fact::Replying,
                                    {tr("replying: %1 answered%2").arg(responder_.answered()).arg(unanswered),
                                     tr("replying: %1%2").arg(responder_.answered()).arg(unanswered)});
}
