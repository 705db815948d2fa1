// The Find dialog on a machine with two networks, each with a module: the
// test's own network namespace plays the machine, with a veth pair to each of
// two namespaces of its own where a module simulator answers. Nothing it
// sends can leave those namespaces.
#include "PrivateNetwork.h"
#include "TestServices.h"
#include "WaitFor.h"
#include "discovery/FindDeviceDialog.h"
#include "payload/ByteForms.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

// Far longer than any test: the test drives the ticks.
constexpr int ManualTicks = 3'600'000;

// The first entry is the program and the rest its arguments, with no shell between, so the list
// must not be empty. A command that cannot start, runs past ten seconds, crashes or exits with
// anything but 0 gives false.
bool RunCommand(const QStringList& command) {
    QProcess process;
    process.start(command.first(), command.mid(1));
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// One network beside the machine: a namespace whose eth0 is the far end of
// a veth pair, with a module simulator answering there.
struct Network {
    QString nameSpace;
    QString localInterface;
    QString localAddress;
    QString moduleAddress;
    std::unique_ptr<QProcess> simulator;
    QByteArray output;

    // The queries the simulator heard, as hex, in order.
    QStringList Queries(const char* kind) const {
        QStringList queries;
        const QList<QByteArray> lines = output.split('\n');
        // A query is two lines of the dump, a heading that begins with kind and the bytes under
        // it. Stopping one line early keeps index + 1 in range, and output that is still empty
        // gives no queries.
        for (qsizetype index = 0; index + 1 < lines.size(); ++index) {
            if (lines[index].startsWith(kind) && lines[index + 1].startsWith("  bytes: ")) {
                // Nine characters are cut, two spaces, "bytes:" and one space, which leaves the
                // bare hex.
                queries << QString::fromLatin1(lines[index + 1].mid(9));
            }
        }
        return queries;
    }
};

class FindEverywhere : public testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_PRIVATE_NETWORK();
        if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty()) {
            GTEST_SKIP() << "needs the ip command (package iproute2)";
        }
        ASSERT_TRUE(modulesDir.isValid());
        // Process 4321 names its namespaces wlk4321a and wlk4321b, so runs with different process
        // ids do not ask for the same names.
        const QString tag = QString::number(::getpid());
        networks.push_back({QStringLiteral("wlk%1a").arg(tag), QStringLiteral("wla"), QStringLiteral("10.77.1.1"),
                            QStringLiteral("10.77.1.2"), {}, {}});
        networks.push_back({QStringLiteral("wlk%1b").arg(tag), QStringLiteral("wlb"), QStringLiteral("10.77.2.1"),
                            QStringLiteral("10.77.2.2"), {}, {}});
        // Both entries are in place before this loop: the readyRead handler below holds a
        // reference to its element, and a later push_back could move the elements away from under
        // it.
        for (std::size_t index = 0; index < networks.size(); ++index) {
            Network& network = networks[index];
            const QString ip = QStringLiteral("ip");
            const QStringList inside{ip, QStringLiteral("netns"), QStringLiteral("exec"), network.nameSpace, ip};
            ASSERT_TRUE(RunCommand({ip, "netns", "add", network.nameSpace}));
            // Noted as soon as the namespace exists, so TearDown deletes it even when a later step
            // of this loop fails.
            created << network.nameSpace;
            // The far end is created straight in the other namespace, so both networks can call
            // theirs eth0 without a clash.
            ASSERT_TRUE(RunCommand({ip, "link", "add", network.localInterface, "type", "veth", "peer", "name", "eth0", "netns",
                             network.nameSpace}));
            ASSERT_TRUE(RunCommand({ip, "address", "add", network.localAddress + "/24", "dev", network.localInterface}));
            ASSERT_TRUE(RunCommand({ip, "link", "set", network.localInterface, "up"}));
            ASSERT_TRUE(RunCommand(inside + QStringList{"address", "add", network.moduleAddress + "/24", "dev", "eth0"}));
            ASSERT_TRUE(RunCommand(inside + QStringList{"link", "set", "eth0", "up"}));
            ASSERT_TRUE(RunCommand(inside + QStringList{"link", "set", "lo", "up"}));

            const QString file = modulesDir.filePath(QStringLiteral("modules%1.txt").arg(index));
            QFile modules(file);
            ASSERT_TRUE(modules.open(QIODevice::WriteOnly));
            modules.write(QStringLiteral("module Board%1\nid 02:57:4C:00:00:0%1\napplication App\n"
                                         "interface mac=02:57:4C:00:10:0%1 kind=0 configured=%2\n")
                              .arg(index + 1)
                              .arg(network.moduleAddress)
                              .toLatin1());
            modules.close();
            network.simulator = std::make_unique<QProcess>();
            network.simulator->setProcessChannelMode(QProcess::MergedChannels);
            QObject::connect(network.simulator.get(), &QProcess::readyRead, network.simulator.get(),
                             [&network] { network.output += network.simulator->readAll(); });
            network.simulator->start(ip, {"netns", "exec", network.nameSpace, WIRELARK_MODULE_SIM, "--dump", file});
            ASSERT_TRUE(network.simulator->waitForStarted(5000));
            // UDP does not repeat a lost datagram, so a query sent before the simulator listens
            // would never be answered.
            ASSERT_TRUE(WaitFor([&] { return network.output.contains("listening on"); })) << network.output.data();
        }
        // The routing table sends a plain broadcast by the first network only.
        ASSERT_TRUE(RunCommand({"ip", "route", "add", "default", "via", "10.77.1.2", "dev", "wla"}));

        services = testServices.services;
        // Replaces the endpoints that came with testServices by the broadcast address, the ports
        // from WireFormat and BroadcastInterfaces as the source of the interfaces to ask on.
        services.discovery = DiscoveryEndpoints{{Ipv4Address::Broadcast(), WireFormat::DiscoveryPort},
                                                WireFormat::DiscoveryPort, WireFormat::FallbackPort,
                                                BroadcastInterfaces};
    }

    // Also runs when SetUp stopped half way, so it goes by what was really made. The simulators
    // end first, because a namespace lives on while a process is in it, even after its name is
    // deleted.
    void TearDown() override {
        for (Network& network : networks) {
            if (network.simulator) {
                network.simulator->terminate();
                if (!network.simulator->waitForFinished(5000)) {
                    network.simulator->kill();
                    network.simulator->waitForFinished(5000);
                }
            }
        }
        // Deleting a namespace takes its end of the veth pair, and so the pair.
        for (const QString& nameSpace : created) {
            RunCommand({"ip", "netns", "delete", nameSpace});
        }
    }

    QTemporaryDir modulesDir;
    TestServices testServices;
    Services services;
    std::vector<Network> networks;
    QStringList created;
};

TEST_F(FindEverywhere, ModulesOnBothNetworksAnswerAndTheStatusSaysWhere) {
    FindDeviceDialog find(services, nullptr, ManualTicks);
    auto* tree = find.controlAs<QTreeWidget>(FindControl::DeviceTree);
    ASSERT_TRUE(WaitFor([&] { return tree->topLevelItemCount() == 2; }))
        << find.statusText().toStdString() << "\n" << networks[0].output.data() << networks[1].output.data();
    // Drives one whole search by hand. Both modules are in the list before the first tick, so the
    // known-devices queries sent during the ticks name the same devices.
    for (int tick = 0; tick < FindDeviceDialog::TicksPerSearch; ++tick) {
        find.OnTimer();
    }
    EXPECT_EQ(find.statusText(),
              QStringLiteral("Asked on wla 10.77.1.1, wlb 10.77.2.1: 2 modules answered"));

    // Exactly the program's datagrams, one of each query by each interface.
    const auto query = WireFormat::BuildDiscoveryQuery();
    const QString discoveryQuery = QString::fromStdString(ByteForms::FormatHexBytes(query));
    const QString knownDevices = QString::fromStdString(ByteForms::FormatHexBytes(find.deviceList().KnownDevicesQuery()));
    for (const Network& network : networks) {
        // The simulator is another process and its dump arrives some time after the sending, so
        // the third known-devices query is waited for.
        ASSERT_TRUE(WaitFor([&] { return network.Queries("KnownDevicesQuery").size() == 3; })) << network.output.data();
        EXPECT_EQ(network.Queries("DiscoveryQuery"), QStringList{discoveryQuery});
        EXPECT_EQ(network.Queries("KnownDevicesQuery"), (QStringList{knownDevices, knownDevices, knownDevices}));
    }

    // OK hands back the address of the module chosen, on either network.
    const std::uint32_t expected[] = {0x0A4D0102, 0x0A4D0202};
    std::vector<std::uint32_t> chosen;
    for (int item = 0; item < 2; ++item) {
        FindDeviceDialog again(services, nullptr, ManualTicks);
        auto* againTree = again.controlAs<QTreeWidget>(FindControl::DeviceTree);
        ASSERT_TRUE(WaitFor([&] { return againTree->topLevelItemCount() == 2; }));
        againTree->setCurrentItem(againTree->topLevelItem(item));
        again.controlAs<QPushButton>(FindControl::Ok)->click();
        ASSERT_EQ(again.result(), 1);
        chosen.push_back(again.SelectedAddress);
    }
    // Which network fills which row is not assumed, so the results are sorted before the
    // comparison.
    std::sort(chosen.begin(), chosen.end());
    EXPECT_EQ(chosen, (std::vector<std::uint32_t>{expected[0], expected[1]}));
}

TEST_F(FindEverywhere, AnInterfaceThatIsDownIsNotAsked) {
    // Only the machine's end is taken down. The simulator at the far end keeps running, so its
    // empty dump later means that no query reached it.
    ASSERT_TRUE(RunCommand({"ip", "link", "set", "wlb", "down"}));
    FindDeviceDialog find(services, nullptr, ManualTicks);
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
    for (const Network& network : networks) {
        ASSERT_TRUE(RunCommand({"ip", "link", "set", network.localInterface, "down"}));
    }
    FindDeviceDialog find(services, nullptr, ManualTicks);
    // Read without a wait: the text has to be there when the constructor returns.
    EXPECT_EQ(find.statusText(), QStringLiteral("No network interface can send a broadcast"));
}

}  // namespace
