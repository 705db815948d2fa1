// The Find dialog on a machine with two networks, each with a module.
#include "ModuleNetworks.h"
#include "TestServices.h"
#include "WaitFor.h"
#include "core/payload/ByteForms.h"
#include "ui/discovery/FindDeviceDialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <optional>

namespace {

// Far longer than any test: the test drives the ticks.
constexpr int ManualTicks = 3'600'000;

// The Find dialog with the program's own endpoints, in the machine of
// ModuleNetworks.
class FindEverywhere : public ModuleNetworks {
protected:
    TestServices testServices;
    DiscoveryEndpoints endpoints = RealDiscoveryEndpoints();
};

// A laptop's networks, with long interface names: Docker's bridge, a bridge
// for virtual machines, the wireless and the wired network, with a module
// on each of the last two.
constexpr NetworkPlan LaptopNetworks[] = {
    {"docker0", "172.17.0.1", "172.17.0.2", false},
    {"virbr0", "192.168.122.1", "192.168.122.2", false},
    {"wlp2s0", "192.168.1.23", "192.168.1.24"},
    {"enp0s31f6", "10.200.0.1", "10.200.0.2"},
};

class FindOnALaptop : public FindEverywhere {
protected:
    void SetUp() override { Build(LaptopNetworks); }
};

TEST_F(FindEverywhere, ModulesOnBothNetworksAnswerAndTheStatusSaysWhere) {
    FindDeviceDialog find(testServices.dialogs, endpoints, nullptr, ManualTicks);
    auto* tree = find.controlAs<QTreeWidget>(FindControl::DeviceTree);
    ASSERT_TRUE(WaitFor([&] { return tree->topLevelItemCount() == 2; }))
        << find.statusText().toStdString() << "\n"
        << networks[0].output.data() << networks[1].output.data();
    for (int tick = 0; tick < FindDeviceDialog::TicksPerSearch; ++tick) {
        find.OnTimer();
    }
    EXPECT_EQ(find.statusText(), QStringLiteral("2 modules answered — asked on wla 10.77.1.1, wlb 10.77.2.1"));

    // Exactly the program's datagrams, one of each query by each interface.
    const auto query = WireFormat::BuildDiscoveryQuery();
    const QString discoveryQuery = QString::fromStdString(ByteForms::FormatHexBytes(query));
    const QString knownDevices =
        QString::fromStdString(ByteForms::FormatHexBytes(find.deviceList().KnownDevicesQuery()));
    for (const ModuleNetwork& network : networks) {
        ASSERT_TRUE(WaitFor([&] { return network.Queries("KnownDevicesQuery").size() == 3; })) << network.output.data();
        EXPECT_EQ(network.Queries("DiscoveryQuery"), QStringList{discoveryQuery});
        EXPECT_EQ(network.Queries("KnownDevicesQuery"), (QStringList{knownDevices, knownDevices, knownDevices}));
    }

    // OK hands back the address of the module chosen, on either network.
    const struct {
        const char* name;
        std::uint32_t address;
    } choices[] = {{"Board1", 0x0A4D0102}, {"Board2", 0x0A4D0202}};
    for (const auto& choice : choices) {
        SCOPED_TRACE(choice.name);
        FindDeviceDialog again(testServices.dialogs, endpoints, nullptr, ManualTicks);
        auto* againTree = again.controlAs<QTreeWidget>(FindControl::DeviceTree);
        ASSERT_TRUE(WaitFor([&] { return againTree->topLevelItemCount() == 2; }));
        const auto found = againTree->findItems(QString::fromLatin1(choice.name), Qt::MatchStartsWith);
        ASSERT_EQ(found.size(), 1);
        againTree->setCurrentItem(found.first());
        again.controlAs<QPushButton>(FindControl::Ok)->click();
        ASSERT_EQ(again.result(), 1);
        EXPECT_EQ(again.SelectedAddress, choice.address);
    }
}

TEST_F(FindEverywhere, AnInterfaceThatIsDownIsNotAsked) {
    ASSERT_TRUE(RunCommand({"ip", "link", "set", "wlb", "down"}));
    const std::optional<quint64> sentBefore = SentPackets(QStringLiteral("wlb"));
    ASSERT_TRUE(sentBefore);
    FindDeviceDialog find(testServices.dialogs, endpoints, nullptr, ManualTicks);
    auto* tree = find.controlAs<QTreeWidget>(FindControl::DeviceTree);
    ASSERT_TRUE(WaitFor([&] { return tree->topLevelItemCount() == 1; }));
    EXPECT_EQ(find.statusText(), QStringLiteral("1 module answered — asked on wla 10.77.1.1"));
    // The query went out at once, and none by the interface that is down:
    // the system counted nothing sent there.
    EXPECT_EQ(SentPackets(QStringLiteral("wlb")), sentBefore);
    EXPECT_TRUE(networks[1].Queries("DiscoveryQuery").isEmpty());
}

TEST_F(FindEverywhere, WithNoInterfaceToAskOnTheStatusSaysSo) {
    for (const ModuleNetwork& network : networks) {
        ASSERT_TRUE(RunCommand({"ip", "link", "set", network.localInterface, "down"}));
    }
    FindDeviceDialog find(testServices.dialogs, endpoints, nullptr, ManualTicks);
    EXPECT_EQ(find.statusText(), QStringLiteral("No network interface can send a broadcast"));
}

// Four networks make a status longer than the box below the tree holds:
// what answered comes first and stays in sight, the interfaces are cut with
// an ellipsis, and the tooltip has the whole text.
TEST_F(FindOnALaptop, TheCountStaysInSightAndTheTooltipHoldsTheWholeStatus) {
    FindDeviceDialog find(testServices.dialogs, endpoints, nullptr, ManualTicks);
    find.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&find));
    auto* tree = find.controlAs<QTreeWidget>(FindControl::DeviceTree);
    ASSERT_TRUE(WaitFor([&] { return tree->topLevelItemCount() == 2; })) << find.statusText().toStdString();

    const QString whole = QStringLiteral(
        "2 modules answered — asked on docker0 172.17.0.1, virbr0 192.168.122.1, wlp2s0 192.168.1.23, "
        "enp0s31f6 10.200.0.1");
    EXPECT_EQ(find.statusText(), whole);
    auto* status = find.controlAs<QLabel>(FindControl::StatusLine);
    EXPECT_EQ(status->toolTip(), whole);

    // The text as the label draws it, at the dialog's own size: all of it
    // inside the label's box, the count with it, the rest cut short.
    const QString shown = status->text();
    const QRect box = status->contentsRect();
    const int flags = static_cast<int>(status->alignment()) | (status->wordWrap() ? Qt::TextWordWrap : 0);
    const QRect drawn = status->fontMetrics().boundingRect(box, flags, shown);
    EXPECT_TRUE(box.contains(drawn)) << shown.toStdString() << " needs " << drawn.width() << "x" << drawn.height()
                                     << ", the box is " << box.width() << "x" << box.height();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("2 modules answered"))) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    // No other control covers any of the box, and the dialog holds it.
    EXPECT_TRUE(find.rect().contains(status->geometry()));
    for (QWidget* control : find.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (control != status && control->isVisible()) {
            EXPECT_FALSE(control->geometry().intersects(status->geometry()))
                << control->metaObject()->className() << " " << control->objectName().toStdString();
        }
    }
}

}  // namespace
