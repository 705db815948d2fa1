#include "ui/terminal/TerminalDialog.h"

#include "core/capture/RecordCapture.h"
#include "ui/dialogkit/IpAddressEdit.h"
#include "ui/dialogkit/LineEdit.h"
#include "ui/discovery/FindDeviceDialog.h"
#include "ui/endpoint/TerminalSocket.h"
#include "ui/historyview/HistoryView.h"
#include "ui/replyrules/ReplyRulesFile.h"
#include "ui/savedlist/SavedListFile.h"
#include "ui/shell/AboutDialog.h"
#include "ui/shell/LogoButton.h"
#include "ui/system/LocalTime.h"
#include "ui/terminal/HistoryFiles.h"
#include "ui/terminal/RepeatController.h"
#include "ui/terminal/SavedDatagrams.h"
#include "ui/terminal/SendBufferForm.h"
#include "ui/terminal/StatusArea.h"
#include "ui/terminal/TerminalGroups.h"
#include "ui/terminal/TerminalReplies.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>

#include <variant>

namespace {

std::int32_t ReadNumber(const LineEdit* box) {
    return ParseAtoi(box->text().toLocal8Bit().toStdString());
}

void SelectItem(QComboBox* combo, int index) {
    if (index >= 0 && index < combo->count()) {
        combo->setCurrentIndex(index);
    } else {
        combo->setCurrentIndex(-1);
        combo->setEditText(QString());
    }
}

}  // namespace

TerminalDialog::TerminalDialog(const TerminalServices& services, QWidget* parent)
    : TemplateDialog(TerminalTemplate(), services.dialogs, parent),
      settings_(services.settings),
      discovery_(services.discovery) {
    // The program's own controls take the places of the template's edit and
    // owner-drawn button.
    historyPane_ = new HistoryView(this);
    ReplaceControl(TerminalControl::HistoryPane, historyPane_);
    ReplaceControl(TerminalControl::Logo, new LogoButton(this));
    transmittedCheckBox_ = controlAs<QCheckBox>(TerminalControl::Transmitted);
    ipAddressControl_ = controlAs<IpAddressEdit>(TerminalControl::IpAddress);
    sendBuffer_ = controlAs<LineEdit>(TerminalControl::SendBuffer);
    remotePortBox_ = controlAs<LineEdit>(TerminalControl::RemotePort);
    localPortBox_ = controlAs<LineEdit>(TerminalControl::LocalPort);
    sendModeCombo_ = controlAs<QComboBox>(TerminalControl::SendMode);
    displayFormatCombo_ = controlAs<QComboBox>(TerminalControl::DisplayFormat);
    statusArea_ = new StatusArea(this);
    ReplaceControl(TerminalControl::StatusLine, statusArea_);
    history_.SetPane(historyPane_);
    history_.SetUtcOffset(&UtcOffsetSeconds);
    connect(historyPane_, &HistoryView::holdChanged, statusArea_, &StatusArea::SetHeld);
    sendBufferForm_ = new SendBufferForm(sendBuffer_, settings_);
    connect(sendBufferForm_, &SendBufferForm::literalBrace, this, &TerminalDialog::ShowNote);
    historyFiles_ = new HistoryFiles(this, services.dialogs);
    connect(historyFiles_->saveAction(), &QAction::triggered, this, [this] { historyFiles_->SaveHistoryAs(history_); });
    connect(historyFiles_->recordAction(), &QAction::toggled, this, &TerminalDialog::RefreshStatus);

    // The history pane's menu, after its "Copy" and "Select All".
    clearHistoryAction_ = new QAction(tr("Clear History"), this);
    clearHistoryAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    clearHistoryAction_->setShortcutContext(Qt::WindowShortcut);
    addAction(clearHistoryAction_);
    connect(clearHistoryAction_, &QAction::triggered, this, &TerminalDialog::OnClearHistory);
    // Kept in the settings when chosen; off, the history is the renderings
    // alone.
    showTimesAction_ = new QAction(tr("Show Times"), this);
    showTimesAction_->setCheckable(true);
    connect(showTimesAction_, &QAction::triggered, this, &TerminalDialog::OnShowTimes);
    connect(historyPane_, &HistoryView::contextMenuAboutToShow, this, [this](QMenu* menu) {
        menu->addSeparator();
        menu->addAction(showTimesAction_);
        menu->addSeparator();
        menu->addAction(historyFiles_->saveAction());
        menu->addAction(historyFiles_->recordAction());
        menu->addSeparator();
        menu->addAction(clearHistoryAction_);
        menu->addSeparator();
        menu->addAction(replies_->openAction());
    });

    connect(controlAs<QPushButton>(TerminalControl::Send), &QPushButton::clicked, this, &TerminalDialog::OnSendButton);
    connect(controlAs<QPushButton>(TerminalControl::Find), &QPushButton::clicked, this, &TerminalDialog::OnFindButton);
    connect(controlAs<QPushButton>(TerminalControl::ClearHistory), &QPushButton::clicked, this,
            &TerminalDialog::OnClearHistory);
    connect(controlAs<QPushButton>(TerminalControl::Help), &QPushButton::clicked, this, &TerminalDialog::OnHelpButton);
    connect(sendBuffer_, &QLineEdit::textChanged, this, &TerminalDialog::OnSendBufferChange);
    // A text change raises the update and then the change notification.
    connect(localPortBox_, &QLineEdit::textChanged, this, &TerminalDialog::OnLocalPortUpdate);
    connect(localPortBox_, &QLineEdit::textChanged, this, &TerminalDialog::OnLocalPortChange);
    connect(localPortBox_, &LineEdit::focusLost, this, &TerminalDialog::OnLocalPortKillFocus);
    connect(displayFormatCombo_, &QComboBox::activated, this, &TerminalDialog::OnDisplayFormatChange);
    connect(sendModeCombo_, &QComboBox::activated, this, &TerminalDialog::OnSendModeChange);
    connect(transmittedCheckBox_, &QCheckBox::clicked, this, &TerminalDialog::OnDisplayTransmitted);
    connect(&timer_, &QTimer::timeout, this, &TerminalDialog::OnTimer);
    statusTimer_.setInterval(StatusRefreshMs);
    connect(&statusTimer_, &QTimer::timeout, this, &TerminalDialog::RefreshStatus);

    repeat_ = new RepeatController(this, sendBuffer_, sendBufferForm_);
    savedDatagrams_ = new SavedDatagrams(this, sendBuffer_, sendBufferForm_, repeat_->stopAction(),
                                         SavedListFile::DefaultPath(settings_.Folder()));
    replies_ = new TerminalReplies(this, settings_, ReplyRulesFile::DefaultPath(settings_.Folder()));
    groups_ = new TerminalGroups(this, sendBuffer_, settings_, services.multicastInterfaces);
    connect(repeat_->stopAction(), &QAction::triggered, this, &TerminalDialog::OnStop);
    connect(repeat_, &RepeatController::busyChanged, this, &TerminalDialog::RefreshStop);
    connect(savedDatagrams_, &SavedDatagrams::busyChanged, this, &TerminalDialog::RefreshStop);
    RefreshStop();

    OnInitDialog();
}

TerminalDialog::~TerminalDialog() {
    // The controls, the actions and the history files go with the base
    // class, after this window's members: none of their last notifications
    // (the port box losing the focus as the window hides) may reach a
    // handler here. The socket's handler, which adds to the history, goes
    // first of all, and its reader ends before the parts of the window it
    // feeds go.
    for (QObject* child : findChildren<QObject*>()) {
        child->disconnect(this);
    }
    groups_->Detach();
    socket_.reset();
}

void TerminalDialog::OnInitDialog() {
    setWindowIcon(QApplication::windowIcon());

    ipAddressControl_->setAddress(settings_.LoadIPAddr());
    remotePortBox_->setText(QString::number(settings_.LoadRport()));
    localPort_ = settings_.LoadLport();
    if (localPort_ == 0) {
        localPort_ = static_cast<std::int32_t>(SettingsDefaults::Lport);
    }
    localPortBox_->setText(QString::number(localPort_));

    const FlagsWord flags = SplitFlags(settings_.LoadFlags());
    SelectItem(sendModeCombo_, static_cast<int>(flags.sendMode));
    SelectItem(displayFormatCombo_, static_cast<int>(flags.displayFormat));
    sendMode_ = SendMode{sendModeCombo_->currentIndex()};
    sendBufferForm_->SetEachCharacter(sendMode_ == SendMode::SendEachCharacter);
    transmittedCheckBox_->setChecked(flags.showTransmitted);

    timer_.start(TimerPeriodMs);
    statusTimer_.start();

    // Setting the local port box raised its change notifications; start-up
    // leaves no port change pending.
    portCountdown_ = 0;
    showTimesAction_->setChecked(settings_.LoadShowTimes());
    history_.Reset(flags.displayFormat, !transmittedCheckBox_->isChecked(), showTimesAction_->isChecked());

    CreateSocket();
    controlAs<QPushButton>(TerminalControl::Close)->setFocus();
}

void TerminalDialog::CreateSocket(std::optional<std::uint16_t> port) {
    // The rules answer on the socket's reader thread; their replies are
    // recorded and counted as "Send" does, in their place behind the
    // requests.
    TerminalSocket::Answering answering{
        replies_->answerer(),
        [this](const RuleReply& reply, const Ipv4Endpoint&, std::unique_ptr<PacketRecord> record) {
            if (record) {
                historyFiles_->Add(CaptureOf(*record));
                AddPacket(std::move(record));
            }
            replies_->Count(reply);
        }};
    auto created = TerminalSocket::Create(
        port ? *port : localPort_,
        [this](const TerminalSocket::Arrival& arrival, std::unique_ptr<PacketRecord> record) {
            // Recorded to a file whole, even when not shown.
            historyFiles_->Add(CaptureOf(arrival));
            if (record) {
                AddPacket(std::move(record));
            }
            emit arrived(arrival);
        },
        TerminalSocket::RingBytes, std::move(answering));
    if (const auto* reason = std::get_if<QString>(&created)) {
        services().showMessage(this, tr("Error unable to bind to socket on port %1").arg(localPort_));
        ShowStatus(tr("Not listening: %1. Type another local port or press \"Clear History\" to retry.").arg(*reason));
        return;
    }
    socket_ = std::move(std::get<std::unique_ptr<TerminalSocket>>(created));
    RefreshPrompt();
    ShowListeningStatus();
    // Every socket is a member of the groups afresh: a new one after
    // "Clear History" too.
    groups_->Attach(*socket_);
    // A new socket's counters show at once, even where the message stays.
    RefreshStatus();
}

void TerminalDialog::DestroySocket(bool sendersStop) {
    // What sends through the socket stops before it goes, unless the same
    // port is bound again at once.
    if (sendersStop) {
        emit socketClosing();
    }
    groups_->Detach();
    if (socket_) {
        // What the socket took in until now is handed on, into the history
        // and a recording, before it goes: nothing is lost between two
        // sockets.
        socket_->Close();
    }
    socket_.reset();
    statusArea_->SetCounters(std::nullopt);
}

void TerminalDialog::ShowListeningStatus() {
    if (socket_) {
        const std::uint16_t port = socket_->boundPort();
        ShowStatus(tr("Listening on UDP port %1").arg(port), tr("UDP port %1").arg(port));
    }
}

void TerminalDialog::RefreshPrompt() {
    // The rules answer on the reader thread and need no prompt hand-over.
    if (socket_ && savedDatagrams_ != nullptr) {
        socket_->SetPrompt(savedDatagrams_->runner().isRunning());
    }
}

void TerminalDialog::ShowStatus(const QString& text, const QString& brief) {
    noteShown_ = false;
    // The counters follow a new message at once; otherwise they change with
    // the status timer only, not with every send.
    if (statusArea_->SetMessage(text, brief)) {
        RefreshStatus();
    }
}

void TerminalDialog::ShowNote(const QString& text) {
    ShowStatus(text);
    noteShown_ = true;
}

void TerminalDialog::RefreshStatus() {
    statusArea_->SetCounters(socket_ ? std::optional(socket_->Counters()) : std::nullopt);
    statusArea_->SetRecording(historyFiles_->StatusText(), historyFiles_->isRecording());
}

QString TerminalDialog::statusText() const {
    return statusArea_->text();
}

void TerminalDialog::AddPacket(std::unique_ptr<PacketRecord> record) {
    history_.AddPacket(std::move(record));
}

void TerminalDialog::OnSendModeChange() {
    sendMode_ = SendMode{sendModeCombo_->currentIndex()};
    sendBufferForm_->SetEachCharacter(sendMode_ == SendMode::SendEachCharacter);
}

std::optional<QString> TerminalDialog::SendDatagram(const QByteArray& text, const std::optional<Ipv4Endpoint>& to) {
    const std::int32_t port = ReadNumber(remotePortBox_);
    if (!to && port == 0) {
        // Nothing is sent or recorded, but the user learns why.
        const QString why = tr("the remote port is 0");
        ShowStatus(tr("Not sent: %1").arg(why));
        return why;
    }
    const Ipv4Endpoint destination =
        to ? *to
           : Ipv4Endpoint{Ipv4Address::FromHostOrder(ipAddressControl_->address()), static_cast<std::uint16_t>(port)};
    const auto payload =
        std::span(reinterpret_cast<const std::uint8_t*>(text.constData()), static_cast<std::size_t>(text.size()));

    // Only what the system took is recorded as sent.
    if (!socket_) {
        const QString why = tr("not listening on any port");
        ShowStatus(tr("Not sent: %1").arg(why));
        return why;
    }
    if (auto refused = socket_->SendTo(payload, destination)) {
        ShowStatus(tr("Not sent: %1").arg(*refused));
        return refused;
    }
    // The time the system sent it, taken before anything else the window
    // does.
    const RecordStamp stamp{socket_->lastSentTimeMicroseconds(), {Ipv4Address::Any(), socket_->boundPort()}};
    if (!noteShown_) {
        ShowListeningStatus();
    }
    auto record = std::make_unique<PacketRecord>(payload, destination, socket_->recordedPort(), Tx, stamp);
    historyFiles_->Add(CaptureOf(*record));
    AddPacket(std::move(record));
    return std::nullopt;
}

void TerminalDialog::OnSendBufferChange() {
    if (sendMode_ != SendMode::SendEachCharacter) {
        return;
    }
    // A keystroke goes out as the buffer's text does: its UTF-8 bytes.
    const QByteArray text = sendBuffer_->text().toUtf8();
    if (text.isEmpty()) {
        return;
    }
    SendDatagram(text);
    sendBuffer_->setText(QString());
}

void TerminalDialog::OnSendButton() {
    sendBuffer_->setFocus();
    EndNote();
    const auto datagram = sendBufferForm_->Datagram();
    if (const auto* refused = std::get_if<QString>(&datagram)) {
        // The buffer stays as typed, the caret on the fault.
        ShowStatus(*refused);
        return;
    }
    const QByteArray& bytes = std::get<QByteArray>(datagram);
    if (!bytes.isEmpty() && !SendDatagram(bytes)) {
        sendBufferForm_->CountSend();
    }
    if (sendMode_ == SendMode::ExplicitSendWithClear) {
        sendBuffer_->setText(QString());
    }
}

void TerminalDialog::OnDisplayFormatChange() {
    history_.OnDisplayFormatChange(displayFormatCombo_->currentIndex());
}

void TerminalDialog::OnDisplayTransmitted() {
    history_.OnDisplayTransmitted(transmittedCheckBox_->isChecked());
}

void TerminalDialog::OnShowTimes() {
    const bool on = showTimesAction_->isChecked();
    settings_.SaveShowTimes(on);
    history_.OnShowTimes(on);
}

void TerminalDialog::OnClearHistory() {
    // The port bound stays bound: a repeat or a run goes on over the new
    // socket, and the replies its expects wait for still arrive there, also
    // where the system picked the port.
    const std::optional<std::uint16_t> bound =
        socket_ ? std::optional(socket_->boundPort()) : std::nullopt;
    DestroySocket(false);
    history_.ClearHistory();
    CreateSocket(bound);
}

void TerminalDialog::OnLocalPortChange() {
    portCountdown_ = PortCountdownTicks;
}

void TerminalDialog::OnLocalPortUpdate() {
    portCountdown_ = PortCountdownTicks;
}

void TerminalDialog::OnLocalPortKillFocus() {
    portCountdown_ = 0;
    ApplyLocalPort();
}

void TerminalDialog::OnTimer() {
    if (portCountdown_ == 0) {
        return;
    }
    --portCountdown_;
    if (portCountdown_ == 0) {
        ApplyLocalPort();
    }
}

void TerminalDialog::ApplyLocalPort() {
    if (closing_) {
        return;
    }
    const std::int32_t port = ReadNumber(localPortBox_);
    if (port == localPort_) {
        return;
    }
    localPort_ = port;
    DestroySocket();
    CreateSocket();
}

void TerminalDialog::OnFindButton() {
    // Modal over the terminal window; datagrams and the port countdown keep
    // being handled while it runs.
    FindDeviceDialog find(services(), discovery_, this);
    const int result = find.DoModal();
    if (result == 1 && find.SelectedAddress != 0) {
        // Stored at once: the choice survives even if the program ends
        // before the window closes.
        settings_.SaveIPAddr(find.SelectedAddress);
        ipAddressControl_->setAddress(find.SelectedAddress);
        return;
    }
    services().showMessage(this, tr("IP not set"));
}

void TerminalDialog::OnHelpButton() {
    // Modal over the terminal window, which is disabled while it runs; its
    // timer and socket keep working.
    AboutDialog about(services(), this);
    about.DoModal();
}

void TerminalDialog::OnStop() {
    QStringList said;
    if (const auto repeat = repeat_->StopByUser()) {
        said << *repeat;
    }
    if (const auto run = savedDatagrams_->Stop()) {
        said << *run;
    }
    if (!said.isEmpty()) {
        ShowStatus(said.join(QStringLiteral("; ")));
    }
}

void TerminalDialog::RefreshStop() {
    repeat_->stopAction()->setEnabled(repeat_->isRepeating() || savedDatagrams_->isBusy());
}

void TerminalDialog::OnCancel() {
    closing_ = true;
    emit closingWindow();
    // A recording keeps what arrived until the window closed. The socket
    // stays, read no more, until the window is used again.
    if (socket_) {
        socket_->Close();
        RefreshStatus();
    }
    historyFiles_->StopRecording();
    settings_.SaveIPAddr(ipAddressControl_->address());
    settings_.SaveRport(static_cast<std::uint16_t>(ReadNumber(remotePortBox_)));
    settings_.SaveLport(static_cast<std::uint16_t>(ReadNumber(localPortBox_)));
    settings_.SaveFlags(
        BuildFlags({SendMode{sendModeCombo_->currentIndex()}, DisplayFormat{displayFormatCombo_->currentIndex()},
                    transmittedCheckBox_->isChecked()}));
    TemplateDialog::OnCancel();
}

void TerminalDialog::showEvent(QShowEvent* event) {
    // A window shown again after it was closed is in use again, and listens
    // again.
    closing_ = false;
    if (socket_ && socket_->isClosed()) {
        DestroySocket();
        CreateSocket();
    }
    TemplateDialog::showEvent(event);
}
