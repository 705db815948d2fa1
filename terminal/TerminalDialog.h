#pragma once

#include "packetlog/PacketHistory.h"
#include "platform/TemplateDialog.h"

#include <QTimer>

#include <cstdint>
#include <memory>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class HistoryPaneWidget;
class IpAddressEdit;
class LineEdit;
class TerminalSocket;

// The control ids of the terminal window.
namespace TerminalControl {
constexpr int Close = 2;
constexpr int HistoryPane = 1000;
constexpr int SendBuffer = 1001;
constexpr int IpAddress = 1002;
constexpr int RemotePort = 1003;
constexpr int LocalPort = 1004;
constexpr int Find = 1005;
constexpr int DisplayFormat = 1007;
constexpr int SendMode = 1008;
constexpr int Send = 1010;
constexpr int Transmitted = 1012;
constexpr int ClearHistory = 1013;
constexpr int Help = 1015;
constexpr int Logo = 1018;
}  // namespace TerminalControl

// The program's main window: the controls, the terminal socket, the packet
// history, the send mode and the local-port countdown.
class TerminalDialog : public TemplateDialog {
    Q_OBJECT
public:
    // Ticks of the 500 ms timer after the last edit of the local port box.
    static constexpr int PortCountdownTicks = 4;
    static constexpr int TimerPeriodMs = 500;

    explicit TerminalDialog(QWidget* parent = nullptr);
    ~TerminalDialog() override;

    // Used by the terminal socket.
    std::int32_t localPort() const { return localPort_; }
    const PacketHistory& history() const { return history_; }
    void AddPacket(std::unique_ptr<PacketRecord> record);

    // Handlers, public so that tests can drive them like the window does.
    void OnSendButton();
    void OnSendBufferChange();
    void OnSendModeChange();
    void OnDisplayFormatChange();
    void OnDisplayTransmitted();
    void OnClearHistory();
    void OnLocalPortChange();
    void OnLocalPortUpdate();
    void OnLocalPortKillFocus();
    void OnTimer();
    void OnFindButton();
    void OnHelpButton();

    int portCountdown() const { return portCountdown_; }
    std::int32_t sendMode() const { return sendMode_; }
    TerminalSocket* socket() const { return socket_.get(); }
    // How many sockets were made so far, failed ones included.
    int socketsCreated() const { return socketsCreated_; }
    QString statusText() const;
    QTimer& timer() { return timer_; }

protected:
    void OnCancel() override;

private:
    void OnInitDialog();
    void SendDatagram(const QByteArray& text);
    void ApplyLocalPort();
    void CreateSocket();
    void ShowListeningStatus();
    void ShowStatus(const QString& text);

    int portCountdown_ = 0;
    std::int32_t localPort_ = 0;
    std::unique_ptr<TerminalSocket> socket_;
    PacketHistory history_;
    std::int32_t sendMode_ = 0;
    int socketsCreated_ = 0;

    QCheckBox* transmittedCheckBox_ = nullptr;
    IpAddressEdit* ipAddressControl_ = nullptr;
    HistoryPaneWidget* historyPane_ = nullptr;
    LineEdit* sendBuffer_ = nullptr;
    LineEdit* remotePortBox_ = nullptr;
    LineEdit* localPortBox_ = nullptr;
    QComboBox* sendModeCombo_ = nullptr;
    QComboBox* displayFormatCombo_ = nullptr;
    QLabel* statusLine_ = nullptr;
    QTimer timer_;
};
