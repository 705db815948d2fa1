/*
 * Runs the Find dialog's search. Opening the dialog sends a discovery query and starts the timer;
 * each tick then sends the known devices, and the last one stops the timer and enables the search
 * button, which starts the cycle over. Replies go straight from the socket's handler into the
 * device list, and OnOK takes the address from the selected tree item.
 */
#include "discovery/FindDeviceDialog.h"

#include "platform/MessageBox.h"

#include <QPushButton>
#include <QTreeWidget>

namespace {

// A static inside the function is made at first use and shared by every dialog; the reference lets
// SetTestEndpoints write what the constructor reads.
std::optional<DiscoverySocket::Endpoints>& TestEndpoints() {
    static std::optional<DiscoverySocket::Endpoints> endpoints;
    return endpoints;
}

}  // namespace

FindDeviceDialog::FindDeviceDialog(QWidget* parent, std::optional<DiscoverySocket::Endpoints> endpoints,
                                   int timerPeriodMs)
    : TemplateDialog(FindTemplate(), parent),
      deviceTree(controlAs<QTreeWidget>(FindControl::DeviceTree)),
      devices(deviceTree),
      searchAgainButton(controlAs<QPushButton>(FindControl::SearchAgain)) {
    connect(searchAgainButton, &QPushButton::clicked, this, &FindDeviceDialog::OnSearchAgain);
    connect(&timer, &QTimer::timeout, this, &FindDeviceDialog::OnTimer);
    // The caller's endpoints come first, then those set for tests, then the default ones.
    OnInitDialog(endpoints.value_or(TestEndpoints().value_or(DiscoverySocket::Endpoints())), timerPeriodMs);
}

FindDeviceDialog::~FindDeviceDialog() = default;

void FindDeviceDialog::SetTestEndpoints(std::optional<DiscoverySocket::Endpoints> endpoints) {
    TestEndpoints() = std::move(endpoints);
}

void FindDeviceDialog::OnInitDialog(const DiscoverySocket::Endpoints& endpoints, int timerPeriodMs) {
    // A bind failure shows its message here and the dialog goes on without
    // a socket.
    socket = std::make_unique<DiscoverySocket>(
        this,
        [this](std::span<const std::uint8_t> datagram, Ipv4Address senderAddress) {
            HandleReply(datagram, senderAddress);
        },
        endpoints);
    // The list starts empty and the tree already carries the state images.
    timerPeriod = timerPeriodMs;
    StartTimer();
    tickCount = 0;
    searchAgainButton->setEnabled(false);
    socket->SendQuery();
}

void FindDeviceDialog::StartTimer() {
    timer.start(timerPeriod);
    // Read after start(), since a restarted QTimer gets a new identifier.
    timerId = timer.timerId();
}

void FindDeviceDialog::HandleReply(std::span<const std::uint8_t> datagram, Ipv4Address senderAddress) {
    devices.HandleReply(datagram, senderAddress);
}

void FindDeviceDialog::OnTimer() {
    ++tickCount;
    socket->SendKnownDevices(devices);
    // The third tick still sends its query before the search ends, so with the default period the
    // button comes back after 4.5 seconds.
    if (tickCount == TicksPerSearch) {
        searchAgainButton->setEnabled(true);
        timer.stop();
        timerId = 0;
    }
}

void FindDeviceDialog::OnSearchAgain() {
    // Replies to the earlier queries that are still on their way are merged
    // into the new list like any other.
    devices.Clear();
    // The button is disabled while the timer runs, but this handler is public and can also be
    // called in the middle of a search.
    if (timerId != 0) {
        timer.stop();
    }
    StartTimer();
    tickCount = 0;
    searchAgainButton->setEnabled(false);
    socket->SendQuery();
}

void FindDeviceDialog::OnOK() {
    const TreeItem item = deviceTree.SelectedItem();
    if (item == TreeItem::None) {
        ShowMessageBox(this, QString::fromLatin1(NoSelectionMessage));
        // Returning without the base class's OnOK keeps the dialog open for another choice.
        return;
    }
    // Stored before the base class accepts the dialog, so that the address is there when the
    // caller sees the result.
    SelectedAddress = deviceTree.ItemData(item)->DeviceAddress().ToHostOrder();
    TemplateDialog::OnOK();
}
