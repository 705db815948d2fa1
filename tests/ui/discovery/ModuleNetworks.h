#pragma once

#include "PrivateNetwork.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <span>
#include <vector>

// A machine on several networks, with modules on some: the test's own
// network namespace plays the machine, with a veth pair to a namespace of
// its own for each network, where a module simulator answers. The default
// route goes by the first. Nothing sent can leave those namespaces.
inline bool RunCommand(const QStringList& command) {
    QProcess process;
    process.start(command.first(), command.mid(1));
    return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Runs "PROGRAM send DESTINATION TEXT" in a namespace, as a sender on a
// network's far end sends, away from any display.
inline void SendFromNamespace(const char* program, const QString& nameSpace, const QString& destination,
                              const QString& text) {
    QProcess sender;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    sender.setProcessEnvironment(environment);
    sender.setProcessChannelMode(QProcess::MergedChannels);
    sender.start(QStringLiteral("ip"), {"netns", "exec", nameSpace, program, "send", destination, text});
    ASSERT_TRUE(sender.waitForFinished(10000)) << text.toStdString();
    ASSERT_EQ(sender.exitCode(), 0) << sender.readAll().data();
}

// One network beside the machine: a namespace whose eth0 is the far end of
// a veth pair, with a module simulator answering there.
struct ModuleNetwork {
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
        for (qsizetype index = 0; index + 1 < lines.size(); ++index) {
            if (lines[index].startsWith(kind) && lines[index + 1].startsWith("  bytes: ")) {
                queries << QString::fromLatin1(lines[index + 1].mid(9));
            }
        }
        return queries;
    }
};

// One network of the plan: the machine's interface and address on it, the
// far end's address, and whether a module answers there.
struct NetworkPlan {
    const char* localInterface;
    const char* localAddress;
    const char* moduleAddress;
    bool module = true;
};

// Two networks, each with a module.
inline constexpr NetworkPlan TwoNetworks[] = {
    {"wla", "10.77.1.1", "10.77.1.2"},
    {"wlb", "10.77.2.1", "10.77.2.2"},
};

class ModuleNetworks : public testing::Test {
protected:
    void SetUp() override { Build(TwoNetworks); }

    // Makes the networks in the plan's order, which is also the order in
    // which the system lists their interfaces.
    void Build(std::span<const NetworkPlan> plan) {
        SKIP_WITHOUT_PRIVATE_NETWORK();
        if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty()) {
            GTEST_SKIP() << "needs the ip command (package iproute2)";
        }
        ASSERT_TRUE(modulesDir.isValid());
        const QString tag = QString::number(::getpid());
        for (std::size_t index = 0; index < plan.size(); ++index) {
            networks.push_back({QStringLiteral("wlk%1%2").arg(tag).arg(QChar(u'a' + static_cast<char16_t>(index))),
                                QString::fromLatin1(plan[index].localInterface),
                                QString::fromLatin1(plan[index].localAddress),
                                QString::fromLatin1(plan[index].moduleAddress),
                                {},
                                {}});
        }
        for (std::size_t index = 0; index < networks.size(); ++index) {
            ModuleNetwork& network = networks[index];
            const QString ip = QStringLiteral("ip");
            const QStringList inside{ip, QStringLiteral("netns"), QStringLiteral("exec"), network.nameSpace, ip};
            ASSERT_TRUE(RunCommand({ip, "netns", "add", network.nameSpace}));
            created << network.nameSpace;
            ASSERT_TRUE(RunCommand({ip, "link", "add", network.localInterface, "type", "veth", "peer", "name", "eth0",
                                    "netns", network.nameSpace}));
            ASSERT_TRUE(
                RunCommand({ip, "address", "add", network.localAddress + "/24", "dev", network.localInterface}));
            ASSERT_TRUE(RunCommand({ip, "link", "set", network.localInterface, "up"}));
            ASSERT_TRUE(
                RunCommand(inside + QStringList{"address", "add", network.moduleAddress + "/24", "dev", "eth0"}));
            ASSERT_TRUE(RunCommand(inside + QStringList{"link", "set", "eth0", "up"}));
            ASSERT_TRUE(RunCommand(inside + QStringList{"link", "set", "lo", "up"}));
            if (!plan[index].module) {
                continue;
            }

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
            ASSERT_TRUE(WaitFor([&] { return network.output.contains("listening on"); })) << network.output.data();
        }
        // The routing table sends a plain broadcast by the first network only.
        ASSERT_TRUE(RunCommand(
            {"ip", "route", "add", "default", "via", networks[0].moduleAddress, "dev", networks[0].localInterface}));
    }

    void TearDown() override {
        for (ModuleNetwork& network : networks) {
            if (network.simulator) {
                network.simulator->terminate();
                if (!network.simulator->waitForFinished(5000)) {
                    network.simulator->kill();
                    network.simulator->waitForFinished(5000);
                }
            }
        }
        // The pairs go first: a namespace's own cleanup, which would take
        // them too, finishes only some time after it is deleted.
        for (const ModuleNetwork& network : networks) {
            RunCommand({"ip", "link", "delete", network.localInterface});
        }
        for (const QString& nameSpace : created) {
            RunCommand({"ip", "netns", "delete", nameSpace});
        }
    }

    // Datagrams and other packets the machine sent out of an interface so
    // far, as the system counts them; nothing when it is not listed.
    static std::optional<quint64> SentPackets(const QString& interface) {
        // The file of this process's own network namespace.
        QFile counters(QStringLiteral("/proc/self/net/dev"));
        if (!counters.open(QIODevice::ReadOnly)) {
            return std::nullopt;
        }
        // "  wla: rx-bytes rx-packets (6 more) tx-bytes tx-packets ..."
        constexpr int TransmittedPackets = 9;
        for (const QByteArray& line : counters.readAll().split('\n')) {
            const qsizetype colon = line.indexOf(':');
            if (colon < 0 || line.left(colon).trimmed() != interface.toLatin1()) {
                continue;
            }
            const QList<QByteArray> fields = line.mid(colon + 1).simplified().split(' ');
            if (fields.size() <= TransmittedPackets) {
                return std::nullopt;
            }
            return fields[TransmittedPackets].toULongLong();
        }
        return std::nullopt;
    }

    QTemporaryDir modulesDir;
    std::vector<ModuleNetwork> networks;
    QStringList created;
};
