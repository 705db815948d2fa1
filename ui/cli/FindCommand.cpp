/*
 * Runs one timed search for modules and prints what answered, as an indented tree or as JSON. Run
 * turns the arguments into options, then lends a tree, a search and a list of asked interfaces to
 * Search, which holds the event loop until the time is up or a stop is requested. Report reads
 * those same three objects afterwards and picks the exit status. The modules go to standard output
 * and the status line to standard error, so a script can read the first alone.
 */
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
#include <chrono>
#include <cstdio>
#include <variant>
#include <vector>

namespace {

// The help text of --seconds in Parse states this value as 4.5, so the two have to change
// together.
constexpr std::chrono::milliseconds DefaultDuration{4500};

// Decodes by the system's local encoding. The length is passed along, so a zero byte inside does
// not cut the text short.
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
        // Two digits with a leading zero keep the width fixed: the byte 10 gives "0A", not "A".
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
    // Without a current address the key stays in the object with the value null, so a reader finds
    // the same keys for each interface.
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

struct FindOptions {
    std::chrono::milliseconds duration = DefaultDuration;
    bool json = false;
};

// What each interface was asked, and why not when it could not be.
struct Asked {
    QString interfaceName;
    Ipv4Address address;
    // Counts only the queries reported without an error.
    int queries = 0;
    // Each different error text once, in the order they first came.
    QStringList errors;
};

// What a search found, for its report.
struct FindResults {
    // References to locals of Run: usable only while that call lasts.
    const ListDeviceTree& tree;
    const DiscoverySearch& search;
    const std::vector<Asked>& asked;
};

// Gives the options, or the status the command is to end with at once.
std::variant<FindOptions, ExitStatus> Parse(const QStringList& arguments) {
    CommandArguments command(QStringLiteral("find"), QStringLiteral("wirelark find [options]"),
                             FindCommand::tr("Finds the modules on every network this machine is on, as the Find "
                                             "dialog does, and prints them."));
    const QCommandLineOption seconds(QStringLiteral("seconds"),
                                     FindCommand::tr("End S seconds after the first query (default 4.5)."),
                                     QStringLiteral("S"));
    const QCommandLineOption json(QStringLiteral("json"), FindCommand::tr("Print the modules as JSON."));
    command.parser().addOption(seconds);
    command.parser().addOption(json);
    if (const auto done = command.Parse(arguments, 0)) {
        return *done;
    }
    FindOptions options;
    if (command.parser().isSet(seconds)) {
        const auto duration = command.Duration(seconds);
        // A value that yields no duration ends the command instead of falling back to the default.
        if (!duration) {
            return ExitStatus::NotStarted;
        }
        options.duration = *duration;
    }
    options.json = command.parser().isSet(json);
    return options;
}

// Runs the search for the time asked, noting where each query went.
void Search(const FindOptions& options, DiscoverySearch& search, std::vector<Asked>& asked) {
    // Connected before Start, so that a query reported while Start is still running is noted too.
    QObject::connect(&search, &DiscoverySearch::queried, [&](const QueryReport& report) {
        for (const QueryReport::Asked& entry : report.asked) {
            // Name and address together make an entry: an interface with two addresses gets two.
            auto found = std::find_if(asked.begin(), asked.end(), [&](const Asked& known) {
                return known.interfaceName == entry.interfaceName && known.address == entry.address;
            });
            if (found == asked.end()) {
                // The insertion may move the vector's storage, so the iterator is taken anew from
                // its result.
                found = asked.insert(asked.end(), Asked{entry.interfaceName, entry.address, 0, {}});
            }
            // An interface asked three times, with the second and third refused for the same
            // reason, ends with queries at 1 and one error.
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
    // Whichever comes first, this timer or a stop request, ends exec, and what was found until
    // then is still reported.
    QTimer::singleShot(options.duration, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
}

// The interface and local address a record's reply came in by.
QString ReceivedOn(const DiscoverySearch& search, const std::vector<BroadcastInterface>& interfaces,
                   const DeviceRecord& record) {
    const auto arrival = search.ArrivalOf(WireFormat::InterfaceMac(record.block));
    // No arrival is known for this MAC, so "received_on" becomes an empty string.
    if (!arrival) {
        return QString();
    }
    for (const BroadcastInterface& interface : interfaces) {
        if (interface.index == arrival->interfaceIndex) {
            return interface.name + QLatin1Char(' ') + Dotted(arrival->localAddress);
        }
    }
    // The interface may have gone since the reply came; the local address still tells where it
    // arrived.
    return Dotted(arrival->localAddress);
}

void PrintJson(const FindResults& found) {
    // Listed once, after the search, and shared by all the records below.
    const std::vector<BroadcastInterface> interfaces = BroadcastInterfaces();
    QJsonArray askedJson;
    for (const Asked& entry : found.asked) {
        QJsonObject object;
        object[QStringLiteral("interface")] = entry.interfaceName;
        object[QStringLiteral("address")] = Dotted(entry.address);
        object[QStringLiteral("queries")] = entry.queries;
        object[QStringLiteral("errors")] = QJsonArray::fromStringList(entry.errors);
        askedJson.append(object);
    }
    QJsonArray modulesJson;
    for (const DeviceRecord* record = found.search.deviceList().head(); record != nullptr;
         record = record->next.get()) {
        QJsonObject module;
        module[QStringLiteral("key")] = KeyText(record->key);
        // The label comes from the tree item, so JSON shows the same text as PrintTree.
        module[QStringLiteral("label")] = Text(found.tree.item(record->treeItem).text);
        module[QStringLiteral("address")] = Dotted(record->DeviceAddress());
        QJsonArray interfacesJson;
        // A record with children stands for a module of several interfaces, and only the children
        // are listed. One without children is its own single interface, so the array is never
        // empty.
        if (record->firstChild) {
            for (const DeviceRecord* child = record->firstChild.get(); child; child = child->next.get()) {
                interfacesJson.append(InterfaceJson(*child, ReceivedOn(found.search, interfaces, *child)));
            }
        } else {
            interfacesJson.append(InterfaceJson(*record, ReceivedOn(found.search, interfaces, *record)));
        }
        module[QStringLiteral("interfaces")] = interfacesJson;
        modulesJson.append(module);
    }
    QJsonObject document;
    document[QStringLiteral("asked")] = askedJson;
    document[QStringLiteral("modules")] = modulesJson;
    // Qt writes JSON as UTF-8, whatever the local encoding is.
    std::fputs(QJsonDocument(document).toJson(QJsonDocument::Indented).constData(), stdout);
}

// The tree as the dialog shows it, in the order the modules came.
void PrintTree(const ListDeviceTree& tree) {
    // A lambda cannot name itself, so it is handed itself as the first argument to recurse. Each
    // level indents by two spaces: 0 for a root, 2 for its children, 4 for theirs.
    const auto print = [&](const auto& self, TreeItem item, int depth) -> void {
        const ListDeviceTree::Item& shown = tree.item(item);
        // Needs SetItemData to have been called for the item, since InsertItem leaves its record
        // null.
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

ExitStatus Report(const FindOptions& options, const FindResults& found) {
    // Checked first: without a bound port no query ran, and an empty result would look like a
    // search that heard nothing.
    if (found.search.bindFailure()) {
        PrintError(found.search.BindFailureText(QStringLiteral(" ")));
        return ExitStatus::NotStarted;
    }
    if (options.json) {
        PrintJson(found);
    } else {
        PrintTree(found.tree);
    }
    // Flushed before the status line, so that the modules come first when both streams go to one
    // terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", found.search.StatusText().toLocal8Bit().constData());
    // Hearing no module is a Failure even though the output, with its empty list, was printed.
    return found.search.deviceList().ModuleCount() > 0 ? ExitStatus::Success : ExitStatus::Failure;
}

}  // namespace

ExitStatus FindCommand::Run(const QStringList& arguments) {
    const auto parsed = Parse(arguments);
    if (const auto* done = std::get_if<ExitStatus>(&parsed)) {
        return *done;
    }
    const auto& options = std::get<FindOptions>(parsed);
    // The tree outlives the search that fills it.
    ListDeviceTree tree;
    DiscoverySearch search(RealDiscoveryEndpoints(), tree);
    std::vector<Asked> asked;
    // Without this test the event loop would wait out the whole duration for nothing.
    if (!search.bindFailure()) {
        Search(options, search, asked);
    }
    return Report(options, {tree, search, asked});
}
