#include "ui/cli/FindCommand.h"

#include "core/discovery/DeviceList.h"
#include "ui/cli/CommandArguments.h"
#include "ui/cli/ListDeviceTree.h"
#include "ui/discovery/DiscoverySearch.h"
#include "ui/system/StopSignals.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

constexpr double DefaultSeconds = 4.5;
constexpr double MillisecondsPerSecond = 1000;

QString Text(const std::string& bytes) {
    return QString::fromLocal8Bit(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString Dotted(Ipv4Address address) {
    return QString::fromStdString(address.ToDotted());
}

// "02:57:4C:00:10:01"
QString KeyText(const WireFormat::KeyBytes& key) {
    QStringList bytes;
    for (const std::uint8_t byte : key) {
        bytes << QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
    }
    return bytes.join(QLatin1Char(':'));
}

// One interface as the reply that announced it describes it.
QJsonObject InterfaceJson(const DeviceRecord& record, const QString& receivedOn) {
    using namespace WireFormat;
    const ReplyBlock& block = record.block;
    QJsonObject object;
    object[QStringLiteral("mac")] = KeyText(InterfaceMac(block));
    object[QStringLiteral("configured_address")] = Dotted(ConfiguredAddress(block));
    object[QStringLiteral("current_address")] =
        HasCurrentAddress(block) ? QJsonValue(Dotted(CurrentAddress(block))) : QJsonValue();
    object[QStringLiteral("dhcp")] = record.UsesDhcp();
    object[QStringLiteral("answered_directly")] = record.AnsweredDirectly();
    object[QStringLiteral("name")] = Text(record.name);
    object[QStringLiteral("application")] = Text(record.application);
    object[QStringLiteral("kind")] = QString::fromLatin1(
        InterfaceName(InterfaceKind(block)).data(), static_cast<qsizetype>(InterfaceName(InterfaceKind(block)).size()));
    object[QStringLiteral("device_id")] = KeyText(DeviceId(block));
    object[QStringLiteral("address")] = Dotted(record.DeviceAddress());
    object[QStringLiteral("received_on")] = receivedOn;
    return object;
}

}  // namespace

int FindCommand::Run(const QStringList& arguments) {
    CommandArguments command(QStringLiteral("find"),
                             QStringLiteral("wirelark find [options]\n"
                                            "Finds the modules on every network this machine is on, as the Find "
                                            "dialog does, and prints them."));
    const QCommandLineOption seconds(QStringLiteral("seconds"),
                                     QStringLiteral("End S seconds after the first query (default 4.5)."),
                                     QStringLiteral("S"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print the modules as JSON."));
    command.parser().addOption(seconds);
    command.parser().addOption(json);
    if (const auto done = command.Parse(arguments)) {
        return *done;
    }
    if (!command.parser().positionalArguments().isEmpty()) {
        return command.Fail(
            QStringLiteral("unexpected argument '%1'").arg(command.parser().positionalArguments().first()));
    }
    std::optional<double> duration = DefaultSeconds;
    if (command.parser().isSet(seconds) && !(duration = command.Seconds(seconds))) {
        return CommandArguments::BadUsage;
    }

    ListDeviceTree tree;
    DiscoverySearch search(RealDiscoveryEndpoints(), tree);
    if (search.bindFailure()) {
        PrintError(search.BindFailureText(QStringLiteral(" ")));
        return CommandArguments::BadUsage;
    }

    // What each interface was asked, and why not when it could not be.
    struct Asked {
        QString interfaceName;
        Ipv4Address address;
        int queries = 0;
        QStringList errors;
    };
    std::vector<Asked> asked;
    QObject::connect(&search, &DiscoverySearch::queried, [&](const QueryReport& report) {
        for (const QueryReport::Asked& entry : report.asked) {
            auto found = std::find_if(asked.begin(), asked.end(), [&](const Asked& known) {
                return known.interfaceName == entry.interfaceName && known.address == entry.address;
            });
            if (found == asked.end()) {
                found = asked.insert(asked.end(), Asked{entry.interfaceName, entry.address, 0, {}});
            }
            if (entry.error.isEmpty()) {
                ++found->queries;
            } else if (!found->errors.contains(entry.error)) {
                found->errors << entry.error;
            }
        }
    });

    search.Start();
    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, QCoreApplication::instance(), &QCoreApplication::quit);
    QTimer::singleShot(static_cast<int>(*duration * MillisecondsPerSecond), QCoreApplication::instance(),
                       &QCoreApplication::quit);
    QCoreApplication::exec();

    const DeviceList& devices = search.deviceList();
    const int modules = devices.ModuleCount();
    const std::vector<BroadcastInterface> interfaces = BroadcastInterfaces();
    const auto receivedOn = [&](const DeviceRecord& record) {
        const auto arrival = search.ArrivalOf(WireFormat::InterfaceMac(record.block));
        if (!arrival) {
            return QString();
        }
        for (const BroadcastInterface& interface : interfaces) {
            if (interface.index == arrival->interfaceIndex) {
                return interface.name + QLatin1Char(' ') + Dotted(arrival->localAddress);
            }
        }
        return Dotted(arrival->localAddress);
    };
    if (command.parser().isSet(json)) {
        QJsonArray askedJson;
        for (const Asked& entry : asked) {
            QJsonObject object;
            object[QStringLiteral("interface")] = entry.interfaceName;
            object[QStringLiteral("address")] = Dotted(entry.address);
            object[QStringLiteral("queries")] = entry.queries;
            object[QStringLiteral("errors")] = QJsonArray::fromStringList(entry.errors);
            askedJson.append(object);
        }
        QJsonArray modulesJson;
        for (const DeviceRecord* record = devices.head(); record != nullptr; record = record->next.get()) {
            QJsonObject module;
            module[QStringLiteral("key")] = KeyText(record->key);
            module[QStringLiteral("label")] = Text(tree.item(record->treeItem).text);
            module[QStringLiteral("address")] = Dotted(record->DeviceAddress());
            QJsonArray interfaces;
            if (record->firstChild) {
                for (const DeviceRecord* child = record->firstChild.get(); child; child = child->next.get()) {
                    interfaces.append(InterfaceJson(*child, receivedOn(*child)));
                }
            } else {
                interfaces.append(InterfaceJson(*record, receivedOn(*record)));
            }
            module[QStringLiteral("interfaces")] = interfaces;
            modulesJson.append(module);
        }
        QJsonObject document;
        document[QStringLiteral("asked")] = askedJson;
        document[QStringLiteral("modules")] = modulesJson;
        std::fputs(QJsonDocument(document).toJson(QJsonDocument::Indented).constData(), stdout);
    } else {
        // The tree as the dialog shows it, in the order the modules came.
        const auto print = [&](const auto& self, TreeItem item, int depth) -> void {
            const ListDeviceTree::Item& shown = tree.item(item);
            std::printf("%s%s  %s\n", std::string(static_cast<std::size_t>(depth) * 2, ' ').c_str(), shown.text.c_str(),
                        shown.record->DeviceAddress().ToDotted().c_str());
            for (const TreeItem child : shown.children) {
                self(self, child, depth + 1);
            }
        };
        for (const TreeItem root : tree.roots()) {
            print(print, root, 0);
        }
    }
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", search.StatusText().toLocal8Bit().constData());
    return modules > 0 ? 0 : 1;
}
