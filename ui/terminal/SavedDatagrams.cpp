/*
 * Sends, repeats and runs the entries of the saved list for the terminal. A request from a
 * shortcut or from the list window goes through Request and AfterLookup to Go, at once when its
 * destinations are numeric and otherwise after lookup_ has resolved the host names. Meanwhile
 * waiting_ holds the one request that waits, and addresses_ keeps what the lookups found, for
 * Destination to read. Go then sends the datagram once, hands it to the RepeatController or starts
 * the sequence in runner_, which sends and receives through this class. Changes of the busy state
 * are announced with busyChanged, and outcomes are said in the terminal's status line.
 */
#include "ui/terminal/SavedDatagrams.h"

#include "ui/dialogkit/LineEdit.h"
#include "ui/dialogkit/WindowPlacement.h"
#include "ui/payload/ByteFormErrorText.h"
#include "ui/savedlist/SavedDatagramsWindow.h"
#include "ui/system/SystemRandom.h"
#include "ui/terminal/RepeatController.h"
#include "ui/terminal/SendBufferForm.h"
#include "ui/terminal/StatusArea.h"
#include "ui/terminal/TerminalDialog.h"

#include <QAction>
#include <QMenu>
#include <QTime>
#include <QTimer>

#include <utility>

SavedDatagrams::SavedDatagrams(TerminalDialog* window, LineEdit* buffer, SendBufferForm* form, QAction* stopAction,
                               const QString& listPath)
    : QObject(window),
      terminal_(window),
      buffer_(buffer),
      form_(form),
      stopAction_(stopAction),
      store_(listPath),
      openAction_(new QAction(tr("Saved Datagrams\u2026"), this)),
      saveToListAction_(new QAction(tr("Save to List\u2026"), this)),
      runner_([this](const SequenceRunner::Outgoing& outgoing) { return SendOutgoing(outgoing); },
              [this] {
                  TerminalSocket* socket = terminal_->socket();
                  return socket != nullptr && socket->TakeGathered();
              }),
      random_(SystemRandom()) {
    store_.Load();
    openAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    for (QAction* action : {openAction_, saveToListAction_}) {
        action->setShortcutContext(Qt::WindowShortcut);
        window->addAction(action);
    }
    connect(openAction_, &QAction::triggered, this, [this] { ShowWindow(); });
    connect(saveToListAction_, &QAction::triggered, this, &SavedDatagrams::SaveBuffer);
    // One action without a menu entry for each shortcut. It holds a position, not an entry: the
    // list is read when the keys are pressed, so after a reordering the same keys send whatever
    // stands there then. A position past the end gets a message from Request.
    for (std::size_t index = 0; index < SavedDatagramsWindow::ShortcutEntries; ++index) {
        auto* action = new QAction(this);
        action->setShortcut(SavedDatagramsWindow::EntryShortcut(index));
        action->setShortcutContext(Qt::WindowShortcut);
        window->addAction(action);
        connect(action, &QAction::triggered, this, [this, index] { SendEntry(index); });
    }
    connect(buffer, &LineEdit::contextMenuAboutToShow, this, &SavedDatagrams::AddMenu);

    runner_.SetRandomSource(random_);
    connect(&lookup_, &HostLookup::resolving, this, [this](const QString& host) {
        const QString stop = StopKeys();
        terminal_->statusArea().SetFact(
            StatusArea::Fact::Resolving,
            {tr("resolving %1\u2026 for '%2' \u2014 %3 stops").arg(host, waiting_ ? waiting_->entry : QString(), stop),
             tr("resolving %1\u2026").arg(host)});
    });
    // The addresses must be stored before Go, whose sends look them up in Destination. A newer
    // answer replaces an older one for the same host.
    connect(&lookup_, &HostLookup::found, this, [this](const HostLookup::Addresses& addresses) {
        terminal_->statusArea().SetFact(StatusArea::Fact::Resolving, {});
        for (const auto& [host, address] : addresses) {
            addresses_.insert_or_assign(host, address);
        }
        // The request is taken out of waiting_ before it is carried out, so that the wait is over
        // by the time Go runs. busyChanged is emitted here as well because a single send emits
        // none of its own.
        if (const std::optional<Waiting> waiting = std::exchange(waiting_, std::nullopt)) {
            Go(*waiting);
            emit busyChanged();
        }
    });
    connect(&lookup_, &HostLookup::failed, this, &SavedDatagrams::OnLookupFailed);
    connect(window, &TerminalDialog::closingWindow, this, [this] { StopLookup(tr("not sent: the window closed")); });
    connect(&runner_, &SequenceRunner::progressed, this, &SavedDatagrams::ShowRunProgress);
    connect(&runner_, &SequenceRunner::logged, this, &SavedDatagrams::AppendLog);
    // Reached however the run ended. The message is kept in lastEnd_ for the two callers that stop
    // a run and need its text afterwards; during Stop it is not shown here, because Stop returns
    // it.
    connect(&runner_, &SequenceRunner::finished, this, [this](const SequenceRunner::End& end) {
        terminal_->RefreshPrompt();
        terminal_->statusArea().SetFact(StatusArea::Fact::Run, {});
        lastEnd_ = end.message;
        if (!stopping_) {
            Say(end.message);
        }
        emit busyChanged();
    });
    connect(window, &TerminalDialog::closingWindow, &runner_, &SequenceRunner::Stop);
    // Only a run ends with its socket; a request that waits for a host name goes on waiting.
    connect(window, &TerminalDialog::socketClosing, this, [this] {
        if (!runner_.isRunning()) {
            return;
        }
        // This must come before the timer is set: the handler of finished puts the end message
        // into lastEnd_, and the timer's function takes its copy from there.
        runner_.Stop();
        // The new socket says where it listens next; how the run ended comes
        // after that.
        QTimer::singleShot(0, this, [this, said = lastEnd_] { Say(said); });
    });
    // While no sequence runs, arrivals are of no interest here. The runner gets the arrival's own
    // time stamp, so its timing does not depend on when this handler is reached.
    connect(window, &TerminalDialog::arrived, this, [this](const TerminalSocket::Arrival& arrival) {
        if (runner_.isRunning()) {
            runner_.Receive(arrival.bytes, arrival.sender, arrival.stamp.timeMicroseconds);
        }
    });
}

// runner_ is a member and is destroyed only after this body, so its signals have to be cut off
// here.
SavedDatagrams::~SavedDatagrams() {
    // A run's last report would reach a window that is going.
    runner_.disconnect(this);
}

void SavedDatagrams::AddMenu(QMenu* menu) {
    menu->addSeparator();
    // Brought up to date each time the menu opens: an empty buffer leaves nothing to save.
    saveToListAction_->setEnabled(!buffer_->text().isEmpty());
    menu->addAction(saveToListAction_);
    menu->addAction(openAction_);
}

// Makes the list window at the first call and afterwards brings the same one to the front. The
// terminal is its parent and so deletes it.
SavedDatagramsWindow& SavedDatagrams::ShowWindow() {
    if (listWindow_ == nullptr) {
        listWindow_ = new SavedDatagramsWindow(store_, terminal_->services(), terminal_);
        connect(listWindow_, &SavedDatagramsWindow::sendRequested, this, &SavedDatagrams::SendEntry);
        connect(listWindow_, &SavedDatagramsWindow::repeatRequested, this, &SavedDatagrams::RepeatEntry);
        // Lines logged before the window existed are kept in log_ and handed over now, oldest
        // first.
        for (const QString& line : log_) {
            listWindow_->AppendLog(line);
        }
        listWindow_->AddStop(stopAction_);
        WindowPlacement::PlaceBeside(*listWindow_, *terminal_);
    }
    listWindow_->show();
    listWindow_->raise();
    listWindow_->activateWindow();
    return *listWindow_;
}

// The form is saved with the text, since the same text can mean other bytes in another form. Name
// and destination are left empty for the window to ask for.
void SavedDatagrams::SaveBuffer() {
    const SavedDatagram datagram{form_->form(), buffer_->text().toStdString()};
    ShowWindow().AskToAdd(SavedEntry{{}, std::nullopt, datagram});
}

void SavedDatagrams::SendEntry(std::size_t index) {
    Request(index, 1, std::nullopt);
}

// Whether the entry is a datagram or a sequence is known only in Request, so the count goes along
// twice: as passes for a sequence, and in Repeat for a datagram.
void SavedDatagrams::RepeatEntry(std::size_t index, std::int64_t intervalMs, std::uint64_t count) {
    Request(index, count, Repeat{intervalMs, count});
}

// Keeps the newest MostLogLines lines by dropping the oldest, whether or not the list window
// exists yet.
void SavedDatagrams::AppendLog(const QString& line) {
    if (log_.size() == static_cast<std::size_t>(SavedDatagramsWindow::MostLogLines)) {
        log_.pop_front();
    }
    log_.push_back(line);
    if (listWindow_ != nullptr) {
        listWindow_->AppendLog(line);
    }
}

// Checks whether the entry may go now, then collects the destinations it needs. While one request
// waits for a host name, every other is refused, even one that needs no lookup. During a run a
// second sequence is refused, but a single datagram may still be sent or repeated.
void SavedDatagrams::Request(std::size_t index, std::uint64_t passes, std::optional<Repeat> repeat) {
    const auto& entries = store_.list().entries();
    if (index >= entries.size()) {
        Say(tr("No saved datagram %1: %2 opens the list")
                .arg(index + 1)
                .arg(openAction_->shortcut().toString(QKeySequence::NativeText)));
        return;
    }
    const SavedEntry& entry = entries[index];
    // The request carries the name, not a reference or the index: the list can be edited while a
    // lookup is under way.
    const QString name = QString::fromStdString(entry.name);
    if (waiting_) {
        Say(tr("'%1' not sent: '%2' waits for a host name; %3 stops it").arg(name, waiting_->entry, StopKeys()));
        return;
    }
    if (entry.IsSequence()) {
        if (runner_.isRunning()) {
            Say(tr("'%1' not started: a sequence is running; %2 stops it").arg(name, StopKeys()));
            return;
        }
        // The destinations of all the sends the sequence can reach are gathered, so every host
        // name is looked up before the first step and no step has to wait for the resolver.
        std::vector<std::optional<HostAndPort>> destinations;
        for (const ReachedSend& send : store_.list().ReachableSends(entry.name)) {
            destinations.push_back(send.to);
        }
        AfterLookup({name, true, passes, std::nullopt}, destinations);
    } else {
        // For a datagram passes means nothing and is set to 1; how often it goes is in repeat, or
        // it is sent once without one.
        AfterLookup({name, false, 1, repeat}, {entry.to});
    }
}

void SavedDatagrams::AfterLookup(const Waiting& waiting, const std::vector<std::optional<HostAndPort>>& destinations) {
    QStringList names;
    for (const auto& to : destinations) {
        if (to && !Ipv4Address::ParseDotted(to->host)) {
            names << QString::fromStdString(to->host);
        }
    }
    if (names.isEmpty()) {
        Go(waiting);
        return;
    }
    // Looked up at each send and run, as a script's would be, without
    // holding up the window: datagrams keep arriving while the system's
    // resolver answers.
    waiting_ = waiting;
    lookup_.Start(names, LookupWaitMs);
    emit busyChanged();
}

// Carries out a request whose addresses are known. The entry is looked for again by name, as it
// may have been removed or renamed during the lookup.
void SavedDatagrams::Go(const Waiting& waiting) {
    const SavedEntry* entry = store_.list().Find(waiting.entry.toStdString());
    if (entry == nullptr) {
        Say(tr("'%1' is no longer in the list").arg(waiting.entry));
        return;
    }
    if (!waiting.run) {
        if (waiting.repeat) {
            RepeatDatagramEntry(*entry, *waiting.repeat);
        } else {
            SendDatagramEntry(*entry);
        }
        return;
    }
    // A returned text is the reason why the run did not start; nothing has been logged by then, so
    // a refused start leaves no trace in the log.
    if (const auto refused = runner_.Start(store_.list(), waiting.entry, waiting.passes)) {
        Say(*refused);
        return;
    }
    // Runs follow each other in the log, each under the line of its start.
    if (!log_.empty()) {
        AppendLog(QString());
    }
    const QString started = tr("'%1' started at %2").arg(waiting.entry, QTime::currentTime().toString(Qt::ISODate));
    // One pass is the plain case and goes unmentioned, 0 passes reads "until stopped", and 3 reads
    // "3 passes".
    AppendLog(waiting.passes == 1   ? started
              : waiting.passes == 0 ? tr("%1, until stopped").arg(started)
                                    : tr("%1, %2 passes").arg(started, QString::number(waiting.passes)));
    // Expects judge replies by their stamps, but a run goes on only once its
    // reply is taken in: not at the screen's pace.
    terminal_->RefreshPrompt();
    emit busyChanged();
}

void SavedDatagrams::OnLookupFailed(const QString& host, const QString& reason) {
    terminal_->statusArea().SetFact(StatusArea::Fact::Resolving, {});
    // Taken out before busyChanged is emitted, so that whoever listens finds the wait over. With
    // no request waiting, there is nobody to report the failure for.
    const std::optional<Waiting> waiting = std::exchange(waiting_, std::nullopt);
    if (!waiting) {
        return;
    }
    emit busyChanged();
    const QString why = tr("cannot resolve '%1': %2").arg(host, reason);
    Say(waiting->run ? tr("'%1' not started: %2").arg(waiting->entry, why)
                     : tr("'%1' not sent: %2").arg(waiting->entry, why));
}

void SavedDatagrams::StopLookup(const QString& why) {
    if (const auto entry = AbortLookup()) {
        Say(tr("'%1' %2").arg(*entry, why));
    }
}

// Ends the wait without saying anything and returns the entry's name, so that each caller can word
// its own message; no value means that nothing was waiting.
std::optional<QString> SavedDatagrams::AbortLookup() {
    if (!waiting_) {
        return std::nullopt;
    }
    lookup_.Abort();
    terminal_->statusArea().SetFact(StatusArea::Fact::Resolving, {});
    const QString entry = std::exchange(waiting_, std::nullopt)->entry;
    emit busyChanged();
    return entry;
}

// Ends one thing at a time, the lookup before the run. If a datagram waits for its host while a
// sequence runs, the first call ends the wait and the second the run. The text is for the caller
// to show; no value means that there was nothing to stop.
std::optional<QString> SavedDatagrams::Stop() {
    if (const auto entry = AbortLookup()) {
        return tr("'%1' stopped while a host name was looked up").arg(*entry);
    }
    if (!runner_.isRunning()) {
        return std::nullopt;
    }
    // While this is set, the handler of finished stores the end message but does not show it, so
    // it is not said twice.
    stopping_ = true;
    runner_.Stop();
    stopping_ = false;
    return lastEnd_;
}

QString SavedDatagrams::StopKeys() const {
    return stopAction_->shortcut().toString(QKeySequence::NativeText);
}

// Sends the entry once. The payload is parsed and evaluated anew each time, so its tokens get
// fresh values.
void SavedDatagrams::SendDatagramEntry(const SavedEntry& entry) {
    const auto destination = Destination(entry.to);
    if (const auto* why = std::get_if<QString>(&destination)) {
        Say(tr("'%1' not sent: %2").arg(QString::fromStdString(entry.name), *why));
        return;
    }
    // The list holds only datagrams that read in their form.
    const SavedDatagram& datagram = *entry.datagram();
    const PayloadTemplate::ParseResult read = PayloadTemplate::Parse(datagram.data, datagram.form);
    // Counted by name, from 0 at the first use. The payload is evaluated with the next number, but
    // the count goes up only after a send that went out: if the first send is refused, the next
    // one is evaluated with 1 again.
    std::uint64_t& sends = sends_[entry.name];
    const std::vector<std::uint8_t> bytes = read.payload.Evaluate({sends + 1, random_});
    const QByteArray text(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    terminal_->EndNote();
    // SendDatagram returns a reason on failure, so an empty result is the good case.
    if (!terminal_->SendDatagram(text, std::get<std::optional<Ipv4Endpoint>>(destination))) {
        // Said at the entry's first send since the window opened.
        if (read.literalBrace && sends == 0) {
            terminal_->ShowNote(
                tr("'%1': %2").arg(QString::fromStdString(entry.name), LiteralBraceText(*read.literalBrace)));
        }
        ++sends;
    }
}

// The destination is settled once, before the repeat starts, and holds for all its sends. The
// RepeatController counts them itself, so sends_ does not change here.
void SavedDatagrams::RepeatDatagramEntry(const SavedEntry& entry, const Repeat& repeat) {
    const QString name = QString::fromStdString(entry.name);
    const auto destination = Destination(entry.to);
    if (const auto* why = std::get_if<QString>(&destination)) {
        Say(tr("'%1' not repeated: %2").arg(name, *why));
        return;
    }
    // The list holds only datagrams that read in their form.
    const SavedDatagram& datagram = *entry.datagram();
    terminal_->EndNote();
    terminal_->repeat().StartEntry(name, PayloadTemplate::Parse(datagram.data, datagram.form).payload,
                                   std::get<std::optional<Ipv4Endpoint>>(destination), repeat.intervalMs, repeat.count);
}

// Gives one of three answers: an empty optional for the terminal's own address, an endpoint, or a
// text that says why there is none. No lookup is made here: a host name must already be in
// addresses_, where the handler of found puts it.
std::variant<std::optional<Ipv4Endpoint>, QString> SavedDatagrams::Destination(const std::optional<HostAndPort>& to) {
    if (!to) {
        // The type is spelled out so that the variant holds an empty optional, which is a valid
        // answer and not a failure.
        return std::optional<Ipv4Endpoint>();
    }
    if (const auto dotted = Ipv4Address::ParseDotted(to->host)) {
        return std::optional(Ipv4Endpoint{*dotted, to->port});
    }
    const auto found = addresses_.find(QString::fromStdString(to->host));
    if (found == addresses_.end()) {
        return tr("'%1' was not looked up").arg(QString::fromStdString(to->host));
    }
    return std::optional(Ipv4Endpoint{found->second, to->port});
}

// The runner's way to send: returns the time the socket recorded for the send, or the reason why
// nothing went out.
std::variant<std::int64_t, QString> SavedDatagrams::SendOutgoing(const SequenceRunner::Outgoing& outgoing) {
    const auto destination = Destination(outgoing.to);
    if (const auto* why = std::get_if<QString>(&destination)) {
        return *why;
    }
    if (auto refused = terminal_->SendDatagram(outgoing.bytes, std::get<std::optional<Ipv4Endpoint>>(destination))) {
        return *std::move(refused);
    }
    // A send that went out went from the socket.
    return terminal_->socket()->lastSentTimeMicroseconds();
}

void SavedDatagrams::ShowRunProgress(const SequenceRunner::Progress& progress) {
    const QString stop = stopAction_->shortcut().toString(QKeySequence::NativeText);
    QString step = tr("step %1 of %2").arg(progress.step).arg(progress.stepCount);
    // With one pass only the step is shown. Otherwise the pass goes in front: step 4 of 5 in the
    // second of 3 passes reads "pass 2 of 3, step 4 of 5", and without a limit "pass 2, step 4 of
    // 5".
    if (progress.passes != 1) {
        step = (progress.passes == 0 ? tr("pass %1").arg(progress.pass)
                                     : tr("pass %1 of %2").arg(progress.pass).arg(progress.passes)) +
               QStringLiteral(", ") + step;
    }
    // What the step waits for and how to stop it matter more than which
    // sequence runs, which the user started.
    terminal_->statusArea().SetFact(
        StatusArea::Fact::Run,
        {tr("running '%1': %2, %3 \u2014 %4 stops").arg(progress.entry, step, progress.doing, stop),
         tr("%1, %2 \u2014 %3 stops").arg(step, progress.doing, stop), tr("'%1': %2").arg(progress.entry, step), step});
}

void SavedDatagrams::Say(const QString& text) {
    terminal_->ShowStatus(text);
}
