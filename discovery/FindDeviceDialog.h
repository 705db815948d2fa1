#pragma once

#include "discovery/DeviceList.h"
#include "discovery/DiscoverySocket.h"
#include "discovery/QtDeviceTree.h"
#include "platform/TemplateDialog.h"

#include <QTimer>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

class QPushButton;

// The control ids of the Find dialog.
namespace FindControl {
constexpr int Ok = 1;
constexpr int Cancel = 2;
constexpr int SearchAgain = 1008;
constexpr int DeviceTree = 1016;
}  // namespace FindControl

// The Find dialog: broadcasts a DiscoveryQuery when it opens, a
// KnownDevicesQuery on each of three ticks 1.5 seconds apart, shows every
// module that answers, and hands back the address of the one chosen.
class FindDeviceDialog : public TemplateDialog {
    Q_OBJECT
public:
    static constexpr int TimerPeriodMs = 1500;
    static constexpr int TicksPerSearch = 3;
    static constexpr const char* NoSelectionMessage = "You must first select a device in the\nSelect a Unit in the tree.";

    // Without endpoints the dialog uses those set for tests, else the
    // program's own (broadcast to port 24817 from port 24817 or 24818).
    explicit FindDeviceDialog(QWidget* parent = nullptr,
                              std::optional<DiscoverySocket::Endpoints> endpoints = std::nullopt,
                              int timerPeriodMs = TimerPeriodMs);
    ~FindDeviceDialog() override;

    // Tests of code that opens the dialog set where every dialog opened later
    // sends and listens, so that no query leaves the machine; nullopt restores
    // the program's own.
    static void SetTestEndpoints(std::optional<DiscoverySocket::Endpoints> endpoints);

    // The chosen module's IPv4 address, first octet in the most significant
    // byte; written only by OnOK, meaningful after a result of 1 (OK). It is 0
    // when the chosen record has no usable address.
    std::uint32_t SelectedAddress = 0;

    // A datagram from the socket, the loopback rule applied.
    void HandleReply(std::span<const std::uint8_t> datagram, Ipv4Address senderAddress);

    // Handlers, public so that tests can drive them as the window does.
    void OnTimer();
    void OnSearchAgain();

    const DeviceList& deviceList() const { return devices; }
    DiscoverySocket* discoverySocket() const { return socket.get(); }
    const QTimer& searchTimer() const { return timer; }
    int searchTimerId() const { return timerId; }
    int ticksSinceSearch() const { return tickCount; }

protected:
    void OnOK() override;

private:
    void OnInitDialog(const DiscoverySocket::Endpoints& endpoints, int timerPeriodMs);
    void StartTimer();

    // The tree before the list, which shows its records in it.
    QtDeviceTree deviceTree;
    DeviceList devices;
    QPushButton* searchAgainButton = nullptr;
    QTimer timer;
    int timerPeriod = TimerPeriodMs;
    // The running timer's identifier, 0 while none runs.
    int timerId = 0;
    int tickCount = 0;
    // Declared last so that it goes first: no reply may reach a list that is
    // being destroyed.
    std::unique_ptr<DiscoverySocket> socket;
};
