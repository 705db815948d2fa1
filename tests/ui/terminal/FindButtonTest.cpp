#include "TerminalFixture.h"

#include "ModalDialogs.h"
#include "WaitFor.h"
#include "core/discovery/WireFormat.h"
#include "ui/dialogkit/IpAddressEdit.h"
#include "ui/discovery/FindDeviceDialog.h"
#include "ui/discovery/LoopbackPeer.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>

namespace {

// The Find dialog opened by the terminal talks only to a loopback peer.
class FindButton : public TerminalFixture {
protected:
    void SetUp() override {
        TerminalFixture::SetUp();
        ASSERT_TRUE(relay.bound);
        testServices.discovery = relay.QueriesToThis();
    }

    // Presses "Find" and, once the dialog is up, runs act on it; a dialog
    // that does not open, or stays open, fails the test at the deadline.
    void PressFind(const std::function<void(FindDeviceDialog&)>& act) {
        opened = WhenModalOpens<FindDeviceDialog>([&] { dialog->OnFindButton(); }, act, 10000);
    }

    // Answers the dialog's first query with a reply that the relay on
    // 127.0.0.1 hands over as coming from the module's address.
    void Answer(FindDeviceDialog& find, const WireFormat::ReplyFields& fields, Ipv4Address from) {
        ASSERT_TRUE(WaitFor([&] { return relay.CountDiscoveryQueries() == 1; }, 5000));
        relay.RelayTo(find.discoverySocket()->localPort(), WireFormat::BuildReply(fields), from);
        auto* tree = find.controlAs<QTreeWidget>(FindControl::DeviceTree);
        ASSERT_TRUE(WaitFor([&] { return tree->topLevelItemCount() == 1; }, 5000));
    }

    LoopbackPeer relay;
    bool opened = false;
};

TEST_F(FindButton, ChosenAddressLandsInTheControlAndTheSettingsAtOnce) {
    auto& terminal = Start(0);
    Control<IpAddressEdit>(TerminalControl::IpAddress)->setAddress(0x0A000001);
    PressFind([&](FindDeviceDialog& find) {
        WireFormat::ReplyFields board;
        board.interfaceMac = {0x02, 0, 0, 0, 0x12, 0x34};
        board.configuredAddress = Ipv4Address(192, 168, 1, 20);
        board.name = "Board";
        Answer(find, board, board.configuredAddress);
        QTest::mouseClick(find.controlAs<QPushButton>(FindControl::Ok), Qt::LeftButton);
    });
    ASSERT_TRUE(opened);
    EXPECT_TRUE(messages.isEmpty());
    EXPECT_EQ(Control<IpAddressEdit>(TerminalControl::IpAddress)->address(), 0xC0A80114u);
    EXPECT_EQ(ReadSetting("IPAddr").toString(), QString::number(0xC0A80114u));
    EXPECT_TRUE(terminal.isEnabled());
}

TEST_F(FindButton, CancelSaysIpNotSetAndChangesNothing) {
    Start(0);
    Control<IpAddressEdit>(TerminalControl::IpAddress)->setAddress(0x0A000001);
    PressFind([](FindDeviceDialog& find) { find.reject(); });
    ASSERT_TRUE(opened);
    EXPECT_EQ(messages, QStringList{"IP not set"});
    EXPECT_EQ(Control<IpAddressEdit>(TerminalControl::IpAddress)->address(), 0x0A000001u);
    EXPECT_EQ(ReadSetting("IPAddr").toString(), QString::number(0x7F000001u));
}

TEST_F(FindButton, ChosenModuleWithoutAnAddressSaysIpNotSet) {
    Start(0);
    PressFind([&](FindDeviceDialog& find) {
        // Not answered directly and no address of its own: address 0.
        WireFormat::ReplyFields silent;
        silent.interfaceMac = {0x02, 0, 0, 0, 0x56, 0x78};
        silent.currentAddress = Ipv4Address(0, 0, 0, 0);
        Answer(find, silent, Ipv4Address(10, 9, 9, 9));
        QTest::mouseClick(find.controlAs<QPushButton>(FindControl::Ok), Qt::LeftButton);
    });
    ASSERT_TRUE(opened);
    EXPECT_EQ(messages, QStringList{"IP not set"});
    EXPECT_EQ(Control<IpAddressEdit>(TerminalControl::IpAddress)->address(), 0x7F000001u);
}

}  // namespace
