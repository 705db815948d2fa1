#pragma once

#include "core/discovery/DeviceList.h"
#include "ui/dialogkit/TemplateDialog.h"
#include "ui/discovery/DiscoverySocket.h"
#include "ui/discovery/QtDeviceTree.h"

#include <QTimer>

#include <cstdint>
#include <memory>
#include <span>

class QLabel;
class QPushButton;

// The Find dialog: broadcasts a DiscoveryQuery when it opens, a
// KnownDevicesQuery on each of three ticks 1.5 seconds apart, shows every
// module that answers, and hands back the address of the one chosen.
class FindDeviceDialog : public TemplateDialog {
    Q_OBJECT
public:
    static constexpr int TimerPeriodMs = 1500;
    static constexpr int TicksPerSearch = 3;
    static constexpr const char* NoSelectionMessage =
        "You must first select a device in the\nSelect a Unit in the tree.";
    static constexpr const char* BindFailureMessage = "Unable to Bind socket, is Reloom already open?";
    static constexpr const char* NotSearchingStatus = "Not searching: both discovery ports are in use";

    // Queries go to the discovery endpoints. A test that drives the ticks
    // itself gives a period that never elapses.
    FindDeviceDialog(const DialogServices& services, const DiscoveryEndpoints& endpoints, QWidget* parent,
                     int timerPeriodMs = TimerPeriodMs);
    ~FindDeviceDialog() override;

    // The chosen module's IPv4 address, first octet in the most significant
    // byte; written only by OnOK, meaningful after a result of 1 (OK). It is 0
    // when the chosen record has no usable address.
    std::uint32_t SelectedAddress = 0;

    // A datagram from the socket, the loopback rule applied.
    void HandleReply(std::span<const std::uint8_t> datagram, Ipv4Address senderAddress);
    // Where the dialog asked and what answered, or why it does not search.
    QString statusText() const;

    // Handlers, public so that tests can drive them as the window does.
    void OnTimer();
    void OnSearchAgain();

    const DeviceList& deviceList() const { return devices; }
    // nullptr when neither discovery port could be bound.
    DiscoverySocket* discoverySocket() const { return socket.get(); }
    const QTimer& searchTimer() const { return timer; }
    int ticksSinceSearch() const { return tickCount; }

protected:
    void OnOK() override;

private:
    void OnInitDialog(int timerPeriodMs);
    void StartSearch();
    void ShowStatus();

    DiscoveryEndpoints endpoints;
    // The tree before the list, which shows its records in it.
    QtDeviceTree deviceTree;
    DeviceList devices;
    QPushButton* searchAgainButton = nullptr;
    QLabel* statusLine = nullptr;
    // Where the latest query went.
    QueryReport lastQuery;
    QTimer timer;
    int tickCount = 0;
    // Declared last so that it goes first: no reply may reach a list that is
    // being destroyed.
    std::unique_ptr<DiscoverySocket> socket;
};
