#pragma once

#include "core/base/Ipv4Endpoint.h"
#include "core/payload/PayloadTemplate.h"
#include "ui/repeat/RepeatSchedule.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>

class LineEdit;
class QAction;
class QMenu;
class RepeatDialog;
class SendBufferForm;
class TerminalDialog;

// "Repeat..." in the send buffer's menu: sends the buffer every N ms, M
// times or until stopped, each send as "Send" makes it (recorded, counted,
// its tokens evaluated afresh, {seq} counting the repeat's own sends). A
// saved datagram is repeated the same way, to its own destination. One
// repeat goes at a time: a new one takes the place of the last. The status
// line shows its progress. The stop keystroke ends it, and so do
// closing the window, a port change and a send the system refuses; the
// status line says why. "Clear History" does not: the repeat goes on over
// the socket bound again.
class RepeatController : public QObject {
    Q_OBJECT
public:
    // The progress in the status line changes at most this often.
    static constexpr std::int64_t ProgressRefreshMs = 100;

    RepeatController(TerminalDialog* window, LineEdit* buffer, SendBufferForm* form);

    // "Repeat...", which asks how often and how many times.
    QAction* repeatAction() const { return repeatAction_; }
    // Stops the repeat and a running sequence.
    QAction* stopAction() const { return stopAction_; }

    // Starts repeating the buffer as it is now: count 0 is until stopped.
    // False, with the reason in the status line, when the buffer makes no
    // datagram.
    bool Start(std::int64_t intervalMs, std::uint64_t count);
    // Starts repeating a saved datagram, named in what the status line says,
    // to the terminal's address and port unless to says where.
    void StartEntry(const QString& name, PayloadTemplate payload, const std::optional<Ipv4Endpoint>& to,
                    std::int64_t intervalMs, std::uint64_t count);
    // Ends the repeat; the status line says why.
    void Stop(const QString& why);
    // Ends the repeat at the user's word; what it sent, for the status line,
    // or nothing when none went on.
    std::optional<QString> StopByUser();
    bool isRepeating() const { return schedule_.isActive(); }
    std::uint64_t sent() const { return sent_; }
    // The dialog that "Repeat..." opened, while it is open.
    RepeatDialog* openDialog() const;

signals:
    // The repeat started or ended.
    void busyChanged();

private:
    void AddMenu(QMenu* menu);
    void Ask();
    void Begin(PayloadTemplate payload, std::int64_t intervalMs, std::uint64_t count);
    // "Repeat", or "Repeat of 'ping'" for a saved datagram.
    QString Subject() const;
    void OnDue(std::uint64_t number);
    void ShowProgress();
    // "n sent", and how many slots were skipped when some were.
    QString SentText() const;
    // The text, and how many slots were skipped when some were.
    QString SkippedAfter(const QString& text) const;

    TerminalDialog* window_;
    SendBufferForm* form_;
    QAction* repeatAction_;
    QAction* stopAction_;
    // Cleared by Qt when the dialog goes, also while this object itself is
    // being destroyed and takes its children with it.
    QPointer<RepeatDialog> dialog_;
    RepeatSchedule schedule_;
    std::optional<PayloadTemplate> payload_;
    // The saved datagram repeated, and where it goes; empty for the buffer.
    QString entry_;
    std::optional<Ipv4Endpoint> to_;
    RandomBytes random_;
    std::uint64_t sent_ = 0;
    QElapsedTimer sinceProgress_;
    // What the dialog offers next: what was asked last.
    std::int64_t lastIntervalMs_ = 100;
    std::uint64_t lastCount_ = 0;
};
