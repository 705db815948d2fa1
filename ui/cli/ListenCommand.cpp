#include "ui/cli/ListenCommand.h"

#include "ui/cli/CommandArguments.h"
#include "ui/cli/DatagramPrinter.h"
#include "ui/settings/SettingsStore.h"
#include "ui/system/StopSignals.h"
#include "ui/terminal/TerminalDialog.h"
#include "ui/terminal/TerminalSocket.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

namespace {

constexpr std::int64_t HighestPort = 65535;
constexpr std::int64_t MostDatagrams = 1'000'000'000'000;
constexpr double MillisecondsPerSecond = 1000;

}  // namespace

int ListenCommand::Run(const QStringList& arguments) {
    CommandArguments command(QStringLiteral("listen"),
                             QStringLiteral("wirelark listen [options]\n"
                                            "Prints every UDP datagram that arrives on a local port."));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("The UDP port to listen on (default: the window's local port, "
                                                 "else 1000; 0 lets the system pick)."),
                                  QStringLiteral("N"));
    const QCommandLineOption format(QStringLiteral("format"),
                                    QStringLiteral("hex, hex-boundary (the default), text or text-boundary."),
                                    QStringLiteral("FORMAT"), QStringLiteral("hex-boundary"));
    const QCommandLineOption count(QStringLiteral("count"), QStringLiteral("Stop after N shown datagrams."),
                                   QStringLiteral("N"));
    const QCommandLineOption seconds(QStringLiteral("seconds"), QStringLiteral("Stop after S seconds."),
                                     QStringLiteral("S"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  QStringLiteral("One JSON object a line for every datagram, shown or not."));
    const QCommandLineOption pcapng(QStringLiteral("pcapng"),
                                    QStringLiteral("Also record every datagram to FILE as a pcapng capture; - for "
                                                   "standard output."),
                                    QStringLiteral("FILE"));
    for (const auto* option : {&port, &format, &count, &seconds, &json, &pcapng}) {
        command.parser().addOption(*option);
    }
    if (const auto done = command.Parse(arguments)) {
        return *done;
    }
    if (!command.parser().positionalArguments().isEmpty()) {
        return command.Fail(
            QStringLiteral("unexpected argument '%1'").arg(command.parser().positionalArguments().first()));
    }

    std::int32_t localPort = SettingsStore().LoadLport();
    if (localPort == 0) {
        localPort = TerminalDialog::DefaultLocalPort;
    }
    if (command.parser().isSet(port)) {
        const auto chosen = command.Integer(port, 0, HighestPort);
        if (!chosen) {
            return CommandArguments::BadUsage;
        }
        localPort = static_cast<std::int32_t>(*chosen);
    }
    DatagramPrinter::Options printing;
    const auto displayFormat = DisplayFormatNamed(command.parser().value(format));
    if (!displayFormat) {
        return command.Fail(QStringLiteral("--format takes hex, hex-boundary, text or text-boundary, not '%1'")
                                .arg(command.parser().value(format)));
    }
    printing.format = *displayFormat;
    printing.json = command.parser().isSet(json);
    printing.capturePath = command.parser().value(pcapng);
    std::optional<std::int64_t> stopAfter;
    if (command.parser().isSet(count) && !(stopAfter = command.Integer(count, 1, MostDatagrams))) {
        return CommandArguments::BadUsage;
    }
    std::optional<double> duration;
    if (command.parser().isSet(seconds) && !(duration = command.Seconds(seconds))) {
        return CommandArguments::BadUsage;
    }

    DatagramPrinter printer(printing);
    if (const auto failure = printer.Start()) {
        PrintError(QStringLiteral("cannot record to %1: %2").arg(printing.capturePath, *failure));
        return CommandArguments::BadUsage;
    }
    std::int64_t shown = 0;
    // Set once the socket exists; no datagram arrives before the event loop
    // runs.
    TerminalSocket* listening = nullptr;
    auto created = TerminalSocket::Create(
        localPort, [&](const TerminalSocket::Arrival& arrival, std::unique_ptr<PacketRecord> record) {
            // The rest of a batch read with the last one shown is counted,
            // not printed; whatever else waits is neither read nor counted.
            if (stopAfter && shown == *stopAfter) {
                return;
            }
            if (printer.Print(arrival, record.get(), listening->boundPort()) && stopAfter && ++shown == *stopAfter) {
                listening->StopReading();
                QCoreApplication::quit();
            }
        });
    if (const auto* reason = std::get_if<QString>(&created)) {
        PrintError(QStringLiteral("cannot listen on UDP port %1: %2").arg(localPort).arg(*reason));
        return CommandArguments::BadUsage;
    }
    const auto socket = std::move(std::get<std::unique_ptr<TerminalSocket>>(created));
    listening = socket.get();
    // Where it listens, for a script that asked for any port.
    std::fprintf(stderr, "wirelark: listening on UDP port %u\n", static_cast<unsigned>(socket->boundPort()));

    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, QCoreApplication::instance(), &QCoreApplication::quit);
    if (duration) {
        QTimer::singleShot(static_cast<int>(*duration * MillisecondsPerSecond), QCoreApplication::instance(),
                           &QCoreApplication::quit);
    }
    QCoreApplication::exec();

    const auto captureFailure = printer.Finish();
    std::fprintf(stderr, "%s\n", ReceiveCountersText(socket->Counters()).c_str());
    if (captureFailure) {
        PrintError(QStringLiteral("recording to %1 stopped: %2").arg(printing.capturePath, *captureFailure));
        return 1;
    }
    return 0;
}
