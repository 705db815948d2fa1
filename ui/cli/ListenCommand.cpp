#include "ui/cli/ListenCommand.h"

#include "core/settings/SettingsValues.h"
#include "ui/cli/CommandArguments.h"
#include "ui/cli/DatagramPrinter.h"
#include "ui/settings/SettingsStore.h"
#include "ui/system/StopSignals.h"
#include "ui/terminal/CounterTexts.h"
#include "ui/terminal/TerminalSocket.h"

#include <QTimer>

#include <chrono>
#include <cstdio>
#include <variant>

namespace {

constexpr std::int64_t MostDatagrams = 1'000'000'000'000;

struct ListenOptions {
    std::int32_t localPort = 0;
    DatagramPrinter::Options printing;
    // How many shown datagrams are printed before it stops.
    std::optional<std::int64_t> count;
    std::optional<std::chrono::milliseconds> duration;
};

// What a listen did, for its report.
struct ListenOutcome {
    // Why it did not listen at all.
    std::optional<QString> notStarted;
    TrafficCounters counters;
    // Why the capture failed, when it did.
    std::optional<QString> captureFailure;
};

std::variant<ListenOptions, ExitStatus> Parse(const QStringList& arguments) {
    CommandArguments command(QStringLiteral("listen"),
                             ListenCommand::tr("wirelark listen [options]\n"
                                               "Prints every UDP datagram that arrives on a local port."));
    const QCommandLineOption port(
        QStringLiteral("port"),
        ListenCommand::tr("The UDP port to listen on (default: the window's local port, else %1; 0 lets the system "
                          "pick).")
            .arg(SettingsDefaults::Lport),
        QStringLiteral("N"));
    const QCommandLineOption format(QStringLiteral("format"),
                                    ListenCommand::tr("hex, hex-boundary (the default), text or text-boundary."),
                                    QStringLiteral("FORMAT"), QStringLiteral("hex-boundary"));
    const QCommandLineOption count(QStringLiteral("count"), ListenCommand::tr("Stop after N shown datagrams."),
                                   QStringLiteral("N"));
    const QCommandLineOption seconds(QStringLiteral("seconds"), ListenCommand::tr("Stop after S seconds."),
                                     QStringLiteral("S"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  ListenCommand::tr("One JSON object a line for every datagram, shown or not."));
    const QCommandLineOption pcapng(QStringLiteral("pcapng"),
                                    ListenCommand::tr("Also record every datagram to FILE as a pcapng capture; - for "
                                                      "standard output."),
                                    QStringLiteral("FILE"));
    for (const auto* option : {&port, &format, &count, &seconds, &json, &pcapng}) {
        command.parser().addOption(*option);
    }
    if (const auto done = command.Parse(arguments, 0)) {
        return *done;
    }

    ListenOptions options;
    options.localPort = SettingsStore().LoadLport();
    if (options.localPort == 0) {
        options.localPort = static_cast<std::int32_t>(SettingsDefaults::Lport);
    }
    if (command.parser().isSet(port)) {
        const auto chosen = command.Port(port);
        if (!chosen) {
            return ExitStatus::NotStarted;
        }
        options.localPort = *chosen;
    }
    const auto displayFormat = DisplayFormatNamed(command.parser().value(format));
    if (!displayFormat) {
        return command.Fail(ListenCommand::tr("--format takes hex, hex-boundary, text or text-boundary, not '%1'")
                                .arg(command.parser().value(format)));
    }
    options.printing.format = *displayFormat;
    options.printing.json = command.parser().isSet(json);
    options.printing.capturePath = command.parser().value(pcapng);
    if (command.parser().isSet(count) && !(options.count = command.Integer(count, 1, MostDatagrams))) {
        return ExitStatus::NotStarted;
    }
    if (command.parser().isSet(seconds) && !(options.duration = command.Duration(seconds))) {
        return ExitStatus::NotStarted;
    }
    return options;
}

ListenOutcome Listen(const ListenOptions& options) {
    DatagramPrinter printer(options.printing);
    if (const auto failure = printer.Start()) {
        return {ListenCommand::tr("cannot record to %1: %2").arg(options.printing.capturePath, *failure), {}, {}};
    }
    std::int64_t printed = 0;
    // Set once the socket exists; no datagram arrives before the event loop
    // runs.
    TerminalSocket* listening = nullptr;
    auto created = TerminalSocket::Create(
        options.localPort, [&](const TerminalSocket::Arrival& arrival, std::unique_ptr<PacketRecord> record) {
            // Everything read is counted and recorded; --count limits what
            // is printed. The rest of the batch read with the last datagram
            // printed is not printed; whatever else waits is not read.
            printer.Record(arrival);
            if (options.count && printed == *options.count) {
                return;
            }
            if (printer.Print(arrival, record.get(), listening->boundPort()) && options.count &&
                ++printed == *options.count) {
                listening->StopReading();
                QCoreApplication::quit();
            }
        });
    if (const auto* reason = std::get_if<QString>(&created)) {
        printer.Finish();
        return {ListenCommand::tr("cannot listen on UDP port %1: %2").arg(options.localPort).arg(*reason), {}, {}};
    }
    const auto socket = std::move(std::get<std::unique_ptr<TerminalSocket>>(created));
    listening = socket.get();
    // Where it listens, for a script that asked for any port.
    PrintError(ListenCommand::tr("listening on UDP port %1").arg(socket->boundPort()));

    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, QCoreApplication::instance(), &QCoreApplication::quit);
    if (options.duration) {
        QTimer::singleShot(*options.duration, QCoreApplication::instance(), &QCoreApplication::quit);
    }
    QCoreApplication::exec();
    // What arrived until the end is printed and counted.
    socket->Close();
    return {std::nullopt, socket->Counters(), printer.Finish()};
}

ExitStatus Report(const ListenOptions& options, const ListenOutcome& outcome) {
    if (outcome.notStarted) {
        PrintError(*outcome.notStarted);
        return ExitStatus::NotStarted;
    }
    std::fprintf(stderr, "%s\n", CounterTexts::Listener(outcome.counters).toLocal8Bit().constData());
    if (outcome.captureFailure) {
        PrintError(ListenCommand::tr("recording to %1 stopped: %2")
                       .arg(options.printing.capturePath, *outcome.captureFailure));
        return ExitStatus::Failure;
    }
    return ExitStatus::Success;
}

}  // namespace

ExitStatus ListenCommand::Run(const QStringList& arguments) {
    const auto parsed = Parse(arguments);
    if (const auto* done = std::get_if<ExitStatus>(&parsed)) {
        return *done;
    }
    const auto& options = std::get<ListenOptions>(parsed);
    return Report(options, Listen(options));
}
