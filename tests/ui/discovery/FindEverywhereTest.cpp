// The Find dialog on a machine with two networks, each with a module.
#include "ModuleNetworks.h"
#include "TestServices.h"
#include "WaitFor.h"
#include "core/payload/ByteForms.h"
#include "ui/discovery/FindDeviceDialog.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

namespace {

// Far longer than any test: the test drives the ticks.
constexpr int ManualTicks = 3'600'000;

// The Find dialog with the program's own endpoints, in the machine of
// ModuleNetworks.
class FindEverywhere : public ModuleNetworks {
protected:
    void SetUp() override {
        ModuleNetworks::SetUp();
        endpoints = DiscoveryEndpoints{{Ipv4Address::Broadcast(), WireFormat::DiscoveryPort},
                                       WireFormat::DiscoveryPort,
                                       WireFormat::FallbackPort,
                                       BroadcastInterfaces};
    }

    TestServices testServices;
    DiscoveryEndpoints endpoints;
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
    EXPECT_EQ(find.statusText(), QStringLiteral("Asked on wla 10.77.1.1, wlb 10.77.2.1: 2 modules answered"));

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
    FindDeviceDialog find(testServices.dialogs, endpoints, nullptr, ManualTicks);
    auto* tree = find.controlAs<QTreeWidget>(FindControl::DeviceTree);
    ASSERT_TRUE(WaitFor([&] { return tree->topLevelItemCount() == 1; }));
    EXPECT_EQ(find.statusText(), QStringLiteral("Asked on wla 10.77.1.1: 1 module answered"));
    // Given a moment, the other network's module stays silent: it was not
    // asked.
    QTest::qWait(300);
    EXPECT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_TRUE(networks[1].Queries("DiscoveryQuery").isEmpty());
}

TEST_F(FindEverywhere, WithNoInterfaceToAskOnTheStatusSaysSo) {
    for (const ModuleNetwork& network : networks) {
        ASSERT_TRUE(RunCommand({"ip", "link", "set", network.localInterface, "down"}));
    }
    FindDeviceDialog find(testServices.dialogs, endpoints, nullptr, ManualTicks);
    EXPECT_EQ(find.statusText(), QStringLiteral("No network interface can send a broadcast"));
}

}  // namespace
