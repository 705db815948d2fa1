/*
 * Tests the terminal's Find button from the press to what it leaves behind: the address control,
 * the stored setting and the messages. A UDP socket on loopback plays the module, and SetUp points
 * the dialog's discovery at it before a dialog opens. PressFind stays inside the modal dialog
 * while a timer, fired by the dialog's event loop, hands it to the test's action, which answers
 * the query and presses OK, or cancels. The terminal must be started first, since PressFind works
 * on the fixture's dialog.
 */
#include "TerminalFixture.h"

#include "WaitFor.h"
#include "discovery/FindDeviceDialog.h"
#include "discovery/WireFormat.h"
#include "platform/IpAddressEdit.h"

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
        ASSERT_TRUE(module.bind(QHostAddress(QHostAddress::LocalHost), 0, QAbstractSocket::DontShareAddress));
        DiscoverySocket::Endpoints endpoints;
        endpoints.destination = QHostAddress(QHostAddress::LocalHost);
        endpoints.destinationPort = module.localPort();
        // Port 0 lets the system pick free local ports; replies find the dialog by asking its
        // socket for the port it got.
        endpoints.firstLocalPort = 0;
        endpoints.secondLocalPort = 0;
        FindDeviceDialog::SetTestEndpoints(endpoints);
    }

    void TearDown() override {
        // The endpoints are set on the class, not on one dialog, so they would otherwise reach
        // later tests.
        FindDeviceDialog::SetTestEndpoints(std::nullopt);
        TerminalFixture::TearDown();
    }

    // Presses "Find" and, once the dialog is up, runs act on it; gives up
    // after a few seconds so that a missing dialog cannot hang the test.
    void PressFind(const std::function<void(FindDeviceDialog&)>& act) {
        QTimer poll;
        int polls = 0;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* find = qobject_cast<FindDeviceDialog*>(QApplication::activeModalWidget());
            if (find != nullptr) {
                // Stopped before act runs, since act waits for datagrams and another tick in that
                // time could call it again.
                poll.stop();
                opened = true;
                act(*find);
            } else if (++polls > 200) {
                poll.stop();
            }
        });
        // Started first because OnFindButton returns only after the dialog has closed.
        poll.start(20);
        dialog->OnFindButton();
    }

    // Answers the dialog's query as a module at 192.168.1.20 that the relay
    // on 127.0.0.1 hands over.
    void AnswerAsModule(FindDeviceDialog& find) {
        ASSERT_TRUE(WaitFor([&] { return module.hasPendingDatagrams(); }, 5000));
        WireFormat::ReplyFields fields;
        fields.interfaceMac = {0x02, 0, 0, 0, 0x12, 0x34};
        fields.configuredAddress = WireFormat::AddressFromOctets(192, 168, 1, 20);
        fields.name = "Board";
        std::vector<std::uint8_t> reply = WireFormat::BuildReply(fields);
        // The module's address follows the reply as four octets, since the datagram itself comes
        // from 127.0.0.1.
        reply.insert(reply.end(), {192, 168, 1, 20});
        module.writeDatagram(reinterpret_cast<const char*>(reply.data()), static_cast<qint64>(reply.size()),
                             QHostAddress(QHostAddress::LocalHost), find.discoverySocket()->localPort());
        auto* tree = find.controlAs<QTreeWidget>(FindControl::DeviceTree);
        ASSERT_TRUE(WaitFor([&] { return tree->topLevelItemCount() == 1; }, 5000));
    }

    QUdpSocket module;
    bool opened = false;
};

TEST_F(FindButton, ChosenAddressLandsInTheControlAndTheSettingsAtOnce) {
    auto& terminal = Start(0);
    Control<IpAddressEdit>(TerminalControl::IpAddress)->setAddress(0x0A000001);
    PressFind([&](FindDeviceDialog& find) {
        AnswerAsModule(find);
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
        ASSERT_TRUE(WaitFor([&] { return module.hasPendingDatagrams(); }, 5000));
        // Not answered directly and no address of its own: address 0.
        WireFormat::ReplyFields fields;
        fields.interfaceMac = {0x02, 0, 0, 0, 0x56, 0x78};
        fields.currentAddress = WireFormat::AddressFromOctets(0, 0, 0, 0);
        std::vector<std::uint8_t> reply = WireFormat::BuildReply(fields);
        reply.insert(reply.end(), {10, 9, 9, 9});
        module.writeDatagram(reinterpret_cast<const char*>(reply.data()), static_cast<qint64>(reply.size()),
                             QHostAddress(QHostAddress::LocalHost), find.discoverySocket()->localPort());
        auto* tree = find.controlAs<QTreeWidget>(FindControl::DeviceTree);
        ASSERT_TRUE(WaitFor([&] { return tree->topLevelItemCount() == 1; }, 5000));
        QTest::mouseClick(find.controlAs<QPushButton>(FindControl::Ok), Qt::LeftButton);
    });
    ASSERT_TRUE(opened);
    EXPECT_EQ(messages, QStringList{"IP not set"});
    EXPECT_EQ(Control<IpAddressEdit>(TerminalControl::IpAddress)->address(), 0x7F000001u);
}

}  // namespace
