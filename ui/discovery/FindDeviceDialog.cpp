#include "ui/discovery/FindDeviceDialog.h"

#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

FindDeviceDialog::FindDeviceDialog(const DialogServices& services, const DiscoveryEndpoints& endpoints, QWidget* parent,
                                   int timerPeriodMs)
    : TemplateDialog(FindTemplate(), services, parent),
      deviceTree(controlAs<QTreeWidget>(FindControl::DeviceTree)),
      searchAgainButton(controlAs<QPushButton>(FindControl::SearchAgain)),
      statusLine(controlAs<QLabel>(FindControl::StatusLine)) {
    connect(searchAgainButton, &QPushButton::clicked, this, &FindDeviceDialog::OnSearchAgain);
    OnInitDialog(endpoints, timerPeriodMs);
}

FindDeviceDialog::~FindDeviceDialog() = default;

void FindDeviceDialog::OnInitDialog(const DiscoveryEndpoints& endpoints, int timerPeriodMs) {
    search = std::make_unique<DiscoverySearch>(endpoints, deviceTree, timerPeriodMs);
    if (search->bindFailure()) {
        // The dialog goes on without a socket, sending and receiving nothing.
        services().showMessage(this, search->BindFailureText(QStringLiteral("\n")));
    }
    connect(search.get(), &DiscoverySearch::statusChanged, this,
            [this](const QString& text) { statusLine.SetText(text); });
    connect(search.get(), &DiscoverySearch::searchFinished, searchAgainButton,
            [this] { searchAgainButton->setEnabled(true); });
    // However the dialog is closed, the search ends with it: nothing is sent
    // for a dialog that is gone from the screen.
    connect(this, &QDialog::finished, search.get(), &DiscoverySearch::Stop);
    // The list starts empty and the tree already carries the state images.
    searchAgainButton->setEnabled(false);
    search->Start();
}

void FindDeviceDialog::HandleReply(std::span<const std::uint8_t> datagram, Ipv4Address senderAddress) {
    search->HandleReply(datagram, senderAddress);
}

QString FindDeviceDialog::statusText() const {
    return statusLine.text();
}

void FindDeviceDialog::OnTimer() {
    search->Tick();
}

void FindDeviceDialog::OnSearchAgain() {
    searchAgainButton->setEnabled(false);
    search->Start();
}

void FindDeviceDialog::OnOK() {
    const TreeItem item = deviceTree.SelectedItem();
    if (item == TreeItem::None) {
        services().showMessage(this, tr(NoSelectionMessage));
        return;
    }
    SelectedAddress = deviceTree.ItemData(item)->DeviceAddress().ToHostOrder();
    TemplateDialog::OnOK();
}
