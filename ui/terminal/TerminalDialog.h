#pragma once

#include "core/packetlog/PacketHistory.h"
#include "core/settings/SettingsValues.h"
#include "ui/dialogkit/TemplateDialog.h"
#include "ui/endpoint/TerminalSocket.h"
#include "ui/settings/SettingsStore.h"
#include "ui/terminal/TerminalServices.h"

#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QComboBox;
class HistoryFiles;
class HistoryView;
class IpAddressEdit;
class LineEdit;
class RepeatController;
class SavedDatagrams;
class SendBufferForm;
class StatusArea;
class TerminalGroups;
class TerminalReplies;

// The program's main window: the controls, the terminal socket, the packet
// history, the send mode and the local-port countdown.
class TerminalDialog : public TemplateDialog {
    Q_OBJECT
public:
    // Ticks of the 500 ms timer after the last edit of the local port box.
    static constexpr int PortCountdownTicks = 4;
    static constexpr int TimerPeriodMs = 500;
    // The status line's counters change at most this often.
    static constexpr int StatusRefreshMs = 250;

    explicit TerminalDialog(const TerminalServices& services, QWidget* parent = nullptr);
    ~TerminalDialog() override;

    std::int32_t localPort() const { return localPort_; }
    const PacketHistory& history() const { return history_; }
    void AddPacket(std::unique_ptr<PacketRecord> record);

    // Handlers, public so that tests can drive them like the window does.
    void OnSendButton();
    void OnSendBufferChange();
    void OnSendModeChange();
    void OnDisplayFormatChange();
    void OnDisplayTransmitted();
    // "Show Times" in the history pane's menu.
    void OnShowTimes();
    void OnClearHistory();
    void OnLocalPortChange();
    void OnLocalPortUpdate();
    void OnLocalPortKillFocus();
    void OnTimer();
    void OnFindButton();
    void OnHelpButton();
    // Ctrl+. and "Stop": ends the repeat and the run, whichever go on, and
    // says how each ended.
    void OnStop();

    int portCountdown() const { return portCountdown_; }
    SendMode sendMode() const { return sendMode_; }
    // nullptr while the terminal does not listen.
    TerminalSocket* socket() const { return socket_.get(); }
    // Everything the status area says, in full.
    QString statusText() const;
    StatusArea& statusArea() const { return *statusArea_; }
    QTimer& timer() { return timer_; }
    HistoryFiles& historyFiles() const { return *historyFiles_; }
    QAction* showTimesAction() const { return showTimesAction_; }
    SendBufferForm& sendBufferForm() const { return *sendBufferForm_; }
    RepeatController& repeat() const { return *repeat_; }
    SavedDatagrams& savedDatagrams() const { return *savedDatagrams_; }
    TerminalReplies& replies() const { return *replies_; }
    TerminalGroups& groups() const { return *groups_; }

    // Sends a datagram from the terminal's socket, to the remote address and
    // port unless to says where, records and counts it as "Send" does.
    // Nothing when it went out, else why not, which the status line says.
    std::optional<QString> SendDatagram(const QByteArray& text, const std::optional<Ipv4Endpoint>& to = std::nullopt);
    // brief, if any, is shown when the text does not fit whole.
    void ShowStatus(const QString& text, const QString& brief = QString());
    // Hands what arrives on to the handlers as soon as the socket has it
    // while a sequence runs, else at the screen's pace.
    void RefreshPrompt();
    // A remark on what goes out ("'{' at column 1 was sent as typed: ..."):
    // it stays while the window's own sends (a repeat, a run, the rules'
    // replies) go out, until the next message or the user's next send.
    void ShowNote(const QString& text);
    // The user sends again: a note shown has been read.
    void EndNote() { noteShown_ = false; }

signals:
    // Every datagram that arrives on the terminal's socket.
    void arrived(const TerminalSocket::Arrival& arrival);
    // The socket is about to go for good: the local port changed or the
    // window was shown again after it closed. "Clear History" binds the same
    // port again at once and does not say this.
    void socketClosing();
    // The window is being closed.
    void closingWindow();

protected:
    void OnCancel() override;
    void showEvent(QShowEvent* event) override;

private:
    void OnInitDialog();
    void ApplyLocalPort();
    // On the local port unless port says otherwise.
    void CreateSocket(std::optional<std::uint16_t> port = std::nullopt);
    void DestroySocket(bool sendersStop = true);
    void ShowListeningStatus();
    void RefreshStatus();
    // "Stop" is on only while there is something to stop.
    void RefreshStop();

    SettingsStore settings_;
    // Where the Find dialog it opens sends its queries.
    DiscoveryEndpoints discovery_;
    int portCountdown_ = 0;
    std::int32_t localPort_ = 0;
    std::unique_ptr<TerminalSocket> socket_;
    PacketHistory history_;
    SendMode sendMode_ = SendMode::ExplicitSend;
    // Set once closing has begun: the controls' last notifications, such as
    // the port box losing the focus as the window hides, change nothing then.
    bool closing_ = false;
    bool noteShown_ = false;

    QCheckBox* transmittedCheckBox_ = nullptr;
    IpAddressEdit* ipAddressControl_ = nullptr;
    HistoryView* historyPane_ = nullptr;
    LineEdit* sendBuffer_ = nullptr;
    LineEdit* remotePortBox_ = nullptr;
    LineEdit* localPortBox_ = nullptr;
    QComboBox* sendModeCombo_ = nullptr;
    QComboBox* displayFormatCombo_ = nullptr;
    QAction* clearHistoryAction_ = nullptr;
    QAction* showTimesAction_ = nullptr;
    StatusArea* statusArea_ = nullptr;
    SendBufferForm* sendBufferForm_ = nullptr;
    HistoryFiles* historyFiles_ = nullptr;
    RepeatController* repeat_ = nullptr;
    SavedDatagrams* savedDatagrams_ = nullptr;
    TerminalReplies* replies_ = nullptr;
    TerminalGroups* groups_ = nullptr;
    QTimer timer_;
    QTimer statusTimer_;
};
