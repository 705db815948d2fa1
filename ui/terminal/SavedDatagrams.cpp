#include "ui/terminal/SavedDatagrams.h"

#include "ui/dialogkit/LineEdit.h"
#include "ui/savedlist/SavedDatagramsWindow.h"
#include "ui/system/SystemRandom.h"
#include "ui/terminal/SendBufferForm.h"
#include "ui/terminal/TerminalDialog.h"

#include <QAction>
#include <QHostAddress>
#include <QHostInfo>
#include <QMenu>
#include <QTimer>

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
    loadProblem_ = store_.Load();
    openAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L));
    for (QAction* action : {openAction_, saveToListAction_}) {
        action->setShortcutContext(Qt::WindowShortcut);
        window->addAction(action);
    }
    connect(openAction_, &QAction::triggered, this, [this] { ShowWindow(); });
    connect(saveToListAction_, &QAction::triggered, this, &SavedDatagrams::SaveBuffer);
    for (std::size_t index = 0; index < ShortcutEntries; ++index) {
        auto* action = new QAction(this);
        action->setShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + index)));
        action->setShortcutContext(Qt::WindowShortcut);
        window->addAction(action);
        connect(action, &QAction::triggered, this, [this, index] { SendEntry(index); });
    }
    connect(buffer, &LineEdit::contextMenuAboutToShow, this, &SavedDatagrams::AddMenu);

    runner_.SetRandomSource(random_);
    connect(&runner_, &SequenceRunner::progressed, this, &SavedDatagrams::ShowRunProgress);
    connect(&runner_, &SequenceRunner::finished, this, [this](const SequenceRunner::End& end) {
        terminal_->RefreshPrompt();
        terminal_->ShowActivity(QString());
        lastEnd_ = end.message;
        Say(end.message);
    });
    connect(stopAction, &QAction::triggered, &runner_, &SequenceRunner::Stop);
    connect(window, &TerminalDialog::closingWindow, &runner_, &SequenceRunner::Stop);
    connect(window, &TerminalDialog::socketClosing, this, [this] {
        if (!runner_.isRunning()) {
            return;
        }
        runner_.Stop();
        // The new socket says where it listens next; how the run ended comes
        // after that.
        QTimer::singleShot(0, this, [this, said = lastEnd_] { Say(said); });
    });
    connect(window, &TerminalDialog::arrived, this, [this](const TerminalSocket::Arrival& arrival) {
        if (runner_.isRunning()) {
            runner_.Receive(arrival.bytes, arrival.sender, arrival.stamp.timeMicroseconds);
        }
    });
}

SavedDatagrams::~SavedDatagrams() {
    // A run's last report would reach a window that is going.
    runner_.disconnect(this);
}

void SavedDatagrams::AddMenu(QMenu* menu) {
    menu->addSeparator();
    saveToListAction_->setEnabled(!buffer_->text().isEmpty());
    menu->addAction(saveToListAction_);
    menu->addAction(openAction_);
}

SavedDatagramsWindow& SavedDatagrams::ShowWindow() {
    if (listWindow_ == nullptr) {
        listWindow_ = new SavedDatagramsWindow(store_, terminal_->services(), terminal_);
        connect(listWindow_, &SavedDatagramsWindow::sendRequested, this, &SavedDatagrams::SendEntry);
        if (loadProblem_) {
            listWindow_->ShowNotice(tr("The list was not read: %1").arg(*loadProblem_));
        }
    }
    listWindow_->show();
    listWindow_->raise();
    listWindow_->activateWindow();
    return *listWindow_;
}

void SavedDatagrams::SaveBuffer() {
    const SavedDatagram datagram{form_->form(), buffer_->text().toStdString()};
    ShowWindow().AskToAdd(SavedEntry{{}, std::nullopt, datagram});
}

void SavedDatagrams::SendEntry(std::size_t index) {
    const auto& entries = store_.list().entries();
    if (index >= entries.size()) {
        Say(tr("No saved datagram %1: %2 opens the list")
                .arg(index + 1)
                .arg(openAction_->shortcut().toString(QKeySequence::NativeText)));
        return;
    }
    const SavedEntry& entry = entries[index];
    if (entry.IsSequence()) {
        StartRun(entry);
    } else {
        SendDatagramEntry(entry);
    }
}

void SavedDatagrams::SendDatagramEntry(const SavedEntry& entry) {
    const auto destination = Destination(entry.to);
    if (const auto* why = std::get_if<QString>(&destination)) {
        Say(tr("'%1' not sent: %2").arg(QString::fromStdString(entry.name), *why));
        return;
    }
    // The list holds only datagrams that read in their form.
    const SavedDatagram& datagram = *entry.datagram();
    const PayloadTemplate payload = PayloadTemplate::Parse(datagram.data, datagram.form).payload;
    std::uint64_t& sends = sends_[entry.name];
    const std::vector<std::uint8_t> bytes = payload.Evaluate({sends + 1, random_});
    const QByteArray text(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    if (!terminal_->SendDatagram(text, std::get<std::optional<Ipv4Endpoint>>(destination))) {
        ++sends;
    }
}

void SavedDatagrams::StartRun(const SavedEntry& entry) {
    if (runner_.isRunning()) {
        Say(tr("'%1' not started: a sequence is running; %2 stops it")
                .arg(QString::fromStdString(entry.name), stopAction_->shortcut().toString(QKeySequence::NativeText)));
        return;
    }
    if (const auto refused = runner_.Start(store_.list(), QString::fromStdString(entry.name))) {
        Say(*refused);
        return;
    }
    // Expects judge replies by their stamps, but a run goes on only once its
    // reply is taken in: not at the screen's pace.
    terminal_->RefreshPrompt();
}

std::variant<std::optional<Ipv4Endpoint>, QString> SavedDatagrams::Destination(const std::optional<HostAndPort>& to) {
    if (!to) {
        return std::optional<Ipv4Endpoint>();
    }
    if (const auto dotted = Ipv4Address::ParseDotted(to->host)) {
        return std::optional(Ipv4Endpoint{*dotted, to->port});
    }
    // A name is looked up at each send, as a script's would be; the system
    // answers a name it knows without waiting.
    const QHostInfo found = QHostInfo::fromName(QString::fromStdString(to->host));
    for (const QHostAddress& address : found.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            return std::optional(Ipv4Endpoint{Ipv4Address::FromHostOrder(address.toIPv4Address()), to->port});
        }
    }
    return tr("'%1' has no IPv4 address").arg(QString::fromStdString(to->host));
}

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
    terminal_->ShowActivity(tr("running '%1': step %2 of %3, %4 \u2014 %5 stops")
                                .arg(progress.entry, progress.step)
                                .arg(progress.stepCount)
                                .arg(progress.doing, stop),
                            tr("'%1': step %2 of %3").arg(progress.entry, progress.step).arg(progress.stepCount));
}

void SavedDatagrams::Say(const QString& text) {
    terminal_->ShowStatus(text);
}
