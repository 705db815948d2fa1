#pragma once

#include "core/discovery/DeviceList.h"
#include "ui/dialogkit/TemplateDialog.h"
#include "ui/discovery/DiscoverySearch.h"
#include "ui/discovery/FindStatusLine.h"
#include "ui/discovery/QtDeviceTree.h"

#include <cstdint>
#include <memory>
#include <span>

class QPushButton;
class QTimer;

// The Find dialog: runs a discovery search when it opens and on "Search
// Again", shows every module that answers, and hands back the address of
// the one chosen.
class FindDeviceDialog : public TemplateDialog {
    Q_OBJECT
public:
    static constexpr int TimerPeriodMs = DiscoverySearch::TimerPeriodMs;
    static constexpr int TicksPerSearch = DiscoverySearch::TicksPerSearch;
    static constexpr const char* NoSelectionMessage =
        QT_TR_NOOP("You must first select a device in the\nSelect a Unit in the tree.");
    static constexpr const char* NotSearchingStatus = DiscoverySearch::NotSearchingStatus;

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
    // Where the dialog asked and what answered, or why it does not search,
    // whole: the line below the tree may show less of it.
    QString statusText() const;

    // Handlers, public so that tests can drive them as the window does.
    void OnTimer();
    void OnSearchAgain();

    const DeviceList& deviceList() const { return search->deviceList(); }
    // nullptr when neither discovery port could be bound.
    DiscoverySocket* discoverySocket() const { return search->discoverySocket(); }
    const QTimer& searchTimer() const { return search->tickTimer(); }
    int ticksSinceSearch() const { return search->ticksSinceStart(); }

protected:
    void OnOK() override;

private:
    void OnInitDialog(const DiscoveryEndpoints& endpoints, int timerPeriodMs);

    // The tree before the search, whose list shows its records in it.
    QtDeviceTree deviceTree;
    QPushButton* searchAgainButton = nullptr;
    FindStatusLine statusLine;
    std::unique_ptr<DiscoverySearch> search;
};
