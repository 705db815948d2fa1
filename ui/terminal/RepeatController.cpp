/*
 * Sends one payload again and again on the beat of schedule_, from the buffer or from a saved
 * datagram. Start and StartEntry differ only in where payload, name and destination come from;
 * both set entry_ and to_ and then hand over to Begin, which replaces a repeat under way. From
 * there each due signal reaches OnDue, which evaluates the payload, sends it through the window
 * and counts it in sent_. The repeat ends by its count, by Stop or by StopByUser, and each way
 * clears the Repeat fact in the status area and emits busyChanged.
 */
#include "ui/terminal/RepeatController.h"

#include "ui/dialogkit/LineEdit.h"
#include "ui/repeat/RepeatDialog.h"
#include "ui/system/SystemRandom.h"
#include "ui/terminal/SendBufferForm.h"
#include "ui/terminal/StatusArea.h"
#include "ui/terminal/TerminalDialog.h"

#include <QAction>
#include <QMenu>
#include <QTimer>

#include <variant>

namespace {

// The shortcut as the platform writes it, for texts that tell the user which keys to press.
QString Keys(const QAction* action) {
    return action->shortcut().toString(QKeySequence::NativeText);
}

}  // namespace

RepeatController::RepeatController(TerminalDialog* window, LineEdit* buffer, SendBufferForm* form)
    : QObject(window),
      window_(window),
      form_(form),
      repeatAction_(new QAction(tr("Repeat\u2026"), this)),
      stopAction_(new QAction(tr("Stop"), this)) {
    repeatAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    stopAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period));
    // A shortcut works only while its action belongs to a widget. The context menu comes and goes,
    // so the window holds both actions as well.
    for (QAction* action : {repeatAction_, stopAction_}) {
        action->setShortcutContext(Qt::WindowShortcut);
        window->addAction(action);
    }
    connect(repeatAction_, &QAction::triggered, this, &RepeatController::Ask);
    connect(buffer, &LineEdit::contextMenuAboutToShow, this, &RepeatController::AddMenu);
    connect(&schedule_, &RepeatSchedule::due, this, &RepeatController::OnDue);
    // The schedule has run out by itself. entry_ and sent_ still hold the values of the repeat
    // that ended, so the message can name it.
    connect(&schedule_, &RepeatSchedule::finished, this, [this] {
        window_->statusArea().SetFact(StatusArea::Fact::Repeat, {});
        window_->ShowStatus(tr("%1 done: %2").arg(Subject(), SentText()));
        emit busyChanged();
    });
    connect(window, &TerminalDialog::closingWindow, this, [this] {
        if (isRepeating()) {
            Stop(tr("%1 stopped: the window closed after %2").arg(Subject(), SentText()));
        }
    });
    connect(window, &TerminalDialog::socketClosing, this, [this] {
        if (isRepeating()) {
            const QString why = tr("%1 stopped: the socket was closed after %2").arg(Subject(), SentText());
            Stop(why);
            // The new socket says where it listens next; why the repeat
            // stopped comes after that.
            QTimer::singleShot(0, this, [this, why] { window_->ShowStatus(why); });
        }
    });
}

void RepeatController::AddMenu(QMenu* menu) {
    menu->addSeparator();
    menu->addAction(repeatAction_);
    menu->addAction(stopAction_);
}

void RepeatController::Ask() {
    // One dialog at a time: asking again brings the open one to the front.
    if (dialog_ != nullptr) {
        dialog_->activateWindow();
        return;
    }
    dialog_ = new RepeatDialog(window_, lastIntervalMs_, lastCount_);
    // Gone once answered, however it was: accepting only hides a dialog.
    connect(dialog_, &QDialog::finished, dialog_, &QObject::deleteLater);
    connect(dialog_, &QDialog::accepted, this, [this] {
        lastIntervalMs_ = dialog_->intervalMs();
        lastCount_ = dialog_->count();
        Start(lastIntervalMs_, lastCount_);
    });
    // Not modal to the application: the window keeps receiving and its
    // status line keeps counting while it asks.
    dialog_->open();
}

bool RepeatController::Start(std::int64_t intervalMs, std::uint64_t count) {
    // The template is made before anything is changed, so a buffer that makes no datagram leaves a
    // running repeat alone. The template made here is kept: later edits of the buffer do not reach
    // the repeat.
    auto made = form_->Template();
    if (const auto* refused = std::get_if<QString>(&made)) {
        window_->ShowStatus(*refused);
        return false;
    }
    // With no name the texts say just "Repeat", and with no destination the datagrams go to the
    // terminal's own address.
    entry_.clear();
    to_.reset();
    Begin(std::move(std::get<PayloadTemplate>(made)), intervalMs, count);
    return true;
}

void RepeatController::StartEntry(const QString& name, PayloadTemplate payload, const std::optional<Ipv4Endpoint>& to,
                                  std::int64_t intervalMs, std::uint64_t count) {
    // Name and destination must be set before Begin, which shows the first progress and names the
    // entry in it.
    entry_ = name;
    to_ = to;
    Begin(std::move(payload), intervalMs, count);
}

// Common start of both kinds. The old schedule is stopped before the payload is replaced, and
// sent_ goes back to 0 before ShowProgress reads it. An interval out of the dialog's range is
// clamped to it, not refused.
void RepeatController::Begin(PayloadTemplate payload, std::int64_t intervalMs, std::uint64_t count) {
    schedule_.Stop();
    payload_ = std::move(payload);
    // The random source is made at the first repeat and kept for later ones.
    if (!random_) {
        random_ = SystemRandom();
    }
    sent_ = 0;
    sinceProgress_.invalidate();
    schedule_.Start(std::clamp(intervalMs, RepeatDialog::ShortestIntervalMs, RepeatDialog::LongestIntervalMs), count);
    ShowProgress();
    emit busyChanged();
}

QString RepeatController::Subject() const {
    return entry_.isEmpty() ? tr("Repeat") : tr("Repeat of '%1'").arg(entry_);
}

void RepeatController::Stop(const QString& why) {
    schedule_.Stop();
    window_->statusArea().SetFact(StatusArea::Fact::Repeat, {});
    window_->ShowStatus(why);
    emit busyChanged();
}

// Unlike Stop this shows nothing itself: the text goes back to the caller, and no value means that
// no repeat was running.
std::optional<QString> RepeatController::StopByUser() {
    if (!isRepeating()) {
        return std::nullopt;
    }
    schedule_.Stop();
    window_->statusArea().SetFact(StatusArea::Fact::Repeat, {});
    emit busyChanged();
    return tr("%1 stopped: %2").arg(Subject(), SentText());
}

// number is the schedule's count of this send and is what the payload is evaluated with.
// SendDatagram returns a reason when the send failed and nothing when it went out. A failed one
// ends the repeat and is not counted: if the fourth send is refused, the message says "3 sent".
void RepeatController::OnDue(std::uint64_t number) {
    const std::vector<std::uint8_t> bytes = payload_->Evaluate({number, random_});
    const QByteArray datagram(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    if (const auto refused = window_->SendDatagram(datagram, to_)) {
        Stop(tr("%1 stopped after %2: not sent: %3").arg(Subject(), SentText(), *refused));
        return;
    }
    ++sent_;
    // The first send shows at once: the progress shown at the start said 0.
    if (sent_ == 1 || !sinceProgress_.isValid() || sinceProgress_.elapsed() >= ProgressRefreshMs) {
        ShowProgress();
    }
}

// Restarts the clock that OnDue measures against, then gives the status area the same fact in
// three texts, each shorter than the one before. A count of 0 has no total to show: "7 sent"
// rather than "7 of 50 sent".
void RepeatController::ShowProgress() {
    sinceProgress_.start();
    const QString stop = Keys(stopAction_);
    const std::uint64_t count = schedule_.count();
    const QString sent = count == 0 ? tr("%1 sent").arg(sent_) : tr("%1 of %2 sent").arg(sent_).arg(count);
    const QString progress = entry_.isEmpty()
                                 ? tr("repeating every %1 ms: %2").arg(schedule_.intervalMs()).arg(SkippedAfter(sent))
                                 : tr("repeating '%1' every %2 ms: %3")
                                       .arg(entry_, QString::number(schedule_.intervalMs()), SkippedAfter(sent));
    window_->statusArea().SetFact(
        StatusArea::Fact::Repeat,
        {tr("%1 \u2014 %2 stops").arg(progress, stop), tr("%1 \u2014 %2 stops").arg(SkippedAfter(sent), stop), sent});
}

QString RepeatController::SkippedAfter(const QString& text) const {
    const std::uint64_t skipped = schedule_.skipped();
    return skipped == 0 ? text : tr("%1, %2 skipped to keep the beat").arg(text).arg(skipped);
}

QString RepeatController::SentText() const {
    return SkippedAfter(tr("%1 sent").arg(sent_));
}

RepeatDialog* RepeatController::openDialog() const {
    return dialog_;
}
