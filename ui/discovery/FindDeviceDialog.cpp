#include "ui/discovery/FindDeviceDialog.h"

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

FindDeviceDialog::FindDeviceDialog(const DialogServices& services, const DiscoveryEndpoints& endpoints, QWidget* parent,
                                   int timerPeriodMs)
    : TemplateDialog(FindTemplate(), services, parent),
      endpoints(endpoints),
      deviceTree(controlAs<QTreeWidget>(FindControl::DeviceTree)),
      devices(deviceTree),
      searchAgainButton(controlAs<QPushButton>(FindControl::SearchAgain)),
      statusLine(controlAs<QLabel>(FindControl::StatusLine)) {
    connect(searchAgainButton, &QPushButton::clicked, this, &FindDeviceDialog::OnSearchAgain);
    connect(&timer, &QTimer::timeout, this, &FindDeviceDialog::OnTimer);
    // However the dialog is closed, the search ends with it: nothing is sent
    // for a dialog that is gone from the screen.
    connect(this, &QDialog::finished, &timer, &QTimer::stop);
    OnInitDialog(timerPeriodMs);
}

FindDeviceDialog::~FindDeviceDialog() = default;

void FindDeviceDialog::OnInitDialog(int timerPeriodMs) {
    socket = DiscoverySocket::Bind(endpoints, [this](std::span<const std::uint8_t> datagram, Ipv4Address senderAddress,
                                                     const ReplyArrival&) { HandleReply(datagram, senderAddress); });
    if (!socket) {
        // The dialog goes on without a socket, sending and receiving nothing.
        services().showMessage(this, QString::fromLatin1(BindFailureMessage));
    }
    // The list starts empty and the tree already carries the state images.
    timer.setInterval(timerPeriodMs);
    StartSearch();
}

void FindDeviceDialog::StartSearch() {
    timer.start();
    tickCount = 0;
    searchAgainButton->setEnabled(false);
    if (socket) {
        lastQuery = socket->SendQuery();
    }
    ShowStatus();
}

void FindDeviceDialog::HandleReply(std::span<const std::uint8_t> datagram, Ipv4Address senderAddress) {
    devices.HandleReply(datagram, senderAddress);
    ShowStatus();
}

void FindDeviceDialog::ShowStatus() {
    const QString text = socket ? lastQuery.Describe(devices.ModuleCount()) : QString::fromLatin1(NotSearchingStatus);
    if (text != statusLine->text()) {
        statusLine->setText(text);
        statusLine->setToolTip(text);
    }
}

QString FindDeviceDialog::statusText() const {
    return statusLine->text();
}

void FindDeviceDialog::OnTimer() {
    ++tickCount;
    if (socket) {
        lastQuery = socket->SendKnownDevices(devices);
        ShowStatus();
    }
    if (tickCount == TicksPerSearch) {
        searchAgainButton->setEnabled(true);
        timer.stop();
    }
}

void FindDeviceDialog::OnSearchAgain() {
    // Replies to the earlier queries that are still on their way are merged
    // into the new list like any other.
    devices.Clear();
    StartSearch();
}

void FindDeviceDialog::OnOK() {
    const TreeItem item = deviceTree.SelectedItem();
    if (item == TreeItem::None) {
        services().showMessage(this, QString::fromLatin1(NoSelectionMessage));
        return;
    }
    SelectedAddress = deviceTree.ItemData(item)->DeviceAddress().ToHostOrder();
    TemplateDialog::OnOK();
}
