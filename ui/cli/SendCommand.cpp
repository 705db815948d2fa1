#include "ui/cli/SendCommand.h"

#include "core/payload/ByteForms.h"
#include "core/settings/SettingsValues.h"
#include "ui/cli/CommandArguments.h"
#include "ui/cli/DatagramPrinter.h"
#include "ui/settings/SettingsStore.h"
#include "ui/system/StopSignals.h"
#include "ui/terminal/TerminalSocket.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <limits>
#include <variant>
#include <vector>

namespace {

constexpr std::int64_t MostRepeats = 1'000'000'000;
constexpr std::int64_t LongestIntervalMs = 24 * 60 * 60 * 1000;

using Datagrams = std::vector<std::vector<std::uint8_t>>;

struct SendOptions {
    QString host;
    std::uint16_t port = 0;
    SendBytesForm form = SendBytesForm::Text;
    // The one datagram's text; nothing: each line of standard input.
    std::optional<QByteArray> text;
    std::int64_t repeats = 1;
    std::chrono::milliseconds interval{0};
    // 0: a port the system picks.
    std::uint16_t fromPort = 0;
    // How long replies are printed after the last send; nothing: not at all.
    std::optional<std::chrono::milliseconds> listenFor;
    DatagramPrinter::Options printing;
};

// What a send did, for its report.
struct SendOutcome {
    // Why nothing was sent.
    std::optional<QString> notStarted;
    // Datagrams the system refused.
    int refused = 0;
};

// The options of wirelark send, as its help lists them.
struct SendArguments {
    SendArguments()
        : command(QStringLiteral("send"),
                  SendCommand::tr("wirelark send HOST[:PORT] [options] [TEXT]\n"
                                  "Sends TEXT, or each line of standard input, as one UDP datagram.")),
          fromPort(QStringLiteral("from-port"),
                   SendCommand::tr("Send from this local port (default: one the system picks)."), QStringLiteral("N")),
          hex(QStringLiteral("hex"), SendCommand::tr("The text is hex bytes, e.g. 01 A0 FF.")),
          escapes(QStringLiteral("escapes"), SendCommand::tr("The text has escapes: \\\\ \\n \\r \\t \\0 \\\" \\xHH.")),
          repeat(QStringLiteral("repeat"), SendCommand::tr("Send each datagram N times."), QStringLiteral("N"),
                 QStringLiteral("1")),
          interval(QStringLiteral("interval"), SendCommand::tr("Wait MS milliseconds between two sends (default 0)."),
                   QStringLiteral("MS"), QStringLiteral("0")),
          waitReply(QStringLiteral("wait-reply"),
                    SendCommand::tr("After the last send, print what arrives for S seconds."), QStringLiteral("S")),
          format(QStringLiteral("format"),
                 SendCommand::tr("How replies are printed: hex, hex-boundary (the default), text or text-boundary."),
                 QStringLiteral("FORMAT"), QStringLiteral("hex-boundary")),
          json(QStringLiteral("json"), SendCommand::tr("Print replies as JSON, one a line.")) {
        command.parser().addPositionalArgument(
            QStringLiteral("HOST[:PORT]"),
            SendCommand::tr("Where to send: a dotted IPv4 address or a name; the port defaults to the window's remote "
                            "port, else %1.")
                .arg(SettingsDefaults::Rport));
        command.parser().addPositionalArgument(
            QStringLiteral("TEXT"), SendCommand::tr("The datagram; without it, each line of standard input."),
            QStringLiteral("[TEXT]"));
        for (const auto* option : {&fromPort, &hex, &escapes, &repeat, &interval, &waitReply, &format, &json}) {
            command.parser().addOption(*option);
        }
    }

    CommandArguments command;
    QCommandLineOption fromPort, hex, escapes, repeat, interval, waitReply, format, json;
};

// HOST[:PORT] into the options, or how the command ends.
std::optional<ExitStatus> ParseDestination(CommandArguments& command, const QString& argument, SendOptions& options) {
    options.host = argument;
    options.port = SettingsStore().LoadRport();
    if (options.port == 0) {
        options.port = static_cast<std::uint16_t>(SettingsDefaults::Rport);
    }
    if (const qsizetype colon = argument.lastIndexOf(QLatin1Char(':')); colon >= 0) {
        bool number = false;
        const uint value = argument.mid(colon + 1).toUInt(&number);
        if (!number || value > std::numeric_limits<std::uint16_t>::max()) {
            return command.Fail(SendCommand::tr("'%1' is no port number from 0 to 65535").arg(argument.mid(colon + 1)));
        }
        options.port = static_cast<std::uint16_t>(value);
        options.host.truncate(colon);
    }
    return std::nullopt;
}

std::variant<SendOptions, ExitStatus> Parse(const QStringList& arguments) {
    SendArguments given;
    CommandArguments& command = given.command;
    if (const auto done = command.Parse(arguments, 2)) {
        return *done;
    }
    const QStringList positional = command.parser().positionalArguments();
    if (positional.isEmpty()) {
        return command.Fail(SendCommand::tr("missing HOST[:PORT]"));
    }
    if (command.parser().isSet(given.hex) && command.parser().isSet(given.escapes)) {
        return command.Fail(SendCommand::tr("--hex and --escapes exclude each other"));
    }
    SendOptions options;
    if (const auto done = ParseDestination(command, positional[0], options)) {
        return *done;
    }
    const auto repeats = command.Integer(given.repeat, 1, MostRepeats);
    const auto interval = command.Integer(given.interval, 0, LongestIntervalMs);
    std::optional<std::uint16_t> fromPort = 0;
    if (command.parser().isSet(given.fromPort)) {
        fromPort = command.Port(given.fromPort);
    }
    if (command.parser().isSet(given.waitReply) && !(options.listenFor = command.Duration(given.waitReply))) {
        return ExitStatus::NotStarted;
    }
    const auto displayFormat = DisplayFormatNamed(command.parser().value(given.format));
    if (!repeats || !interval || !fromPort) {
        return ExitStatus::NotStarted;
    }
    if (!displayFormat) {
        return command.Fail(SendCommand::tr("--format takes hex, hex-boundary, text or text-boundary, not '%1'")
                                .arg(command.parser().value(given.format)));
    }
    options.form = command.parser().isSet(given.hex)       ? SendBytesForm::HexBytes
                   : command.parser().isSet(given.escapes) ? SendBytesForm::TextWithEscapes
                                                           : SendBytesForm::Text;
    if (positional.size() == 2) {
        options.text = positional[1].toLocal8Bit();
    }
    options.repeats = *repeats;
    options.interval = std::chrono::milliseconds(*interval);
    options.fromPort = *fromPort;
    options.printing.format = *displayFormat;
    options.printing.json = command.parser().isSet(given.json);
    return options;
}

// HOST as an IPv4 address: dotted, or a name the resolver knows; else why
// not. A stop signal while it asks ends the program.
std::variant<Ipv4Address, QString> Resolve(const QString& host, StopSignals& stopSignals) {
    if (const auto dotted = Ipv4Address::ParseDotted(host.toStdString())) {
        return *dotted;
    }
    std::optional<QHostInfo> found;
    QEventLoop loop;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &loop, &QEventLoop::quit);
    QHostInfo::lookupHost(host, &loop, [&](const QHostInfo& answer) {
        found = answer;
        loop.quit();
    });
    loop.exec();
    if (!found) {
        stopSignals.EndAsStopped();
    }
    for (const QHostAddress& address : found->addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            return Ipv4Address::FromHostOrder(address.toIPv4Address());
        }
    }
    return found->error() == QHostInfo::NoError ? SendCommand::tr("it has no IPv4 address") : found->errorString();
}

// The text of each datagram: the one given, or the lines of standard input
// without their line ends. A stop signal while it waits for input ends the
// program.
QList<QByteArray> Texts(const SendOptions& options, StopSignals& stopSignals) {
    if (options.text) {
        return {*options.text};
    }
    const auto input = stopSignals.ReadToEnd(STDIN_FILENO);
    if (!input) {
        stopSignals.EndAsStopped();
    }
    QList<QByteArray> lines = input->split('\n');
    // The line end of the last line leaves an empty piece behind it.
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    for (QByteArray& line : lines) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
    }
    return lines;
}

// Every datagram is made before any is sent: text that is not valid in its
// form sends nothing at all. The datagrams, or why not.
std::variant<Datagrams, QString> MakeDatagrams(const QList<QByteArray>& texts, const SendOptions& options) {
    Datagrams datagrams;
    for (qsizetype line = 0; line < texts.size(); ++line) {
        const QByteArray& text = texts[line];
        ByteFormResult result =
            ByteForms::Parse(std::string_view(text.constData(), static_cast<std::size_t>(text.size())), options.form);
        if (result.error) {
            const QString where = options.text ? QString() : SendCommand::tr("line %1: ").arg(line + 1);
            return where + SendCommand::tr("Not sent: ") + QString::fromStdString(result.error->message);
        }
        datagrams.push_back(std::move(result.bytes));
    }
    return datagrams;
}

// Sends each datagram its number of times, then prints replies for a while
// when asked. The sends run on the event loop, so that a stop signal is
// heard between them. Gives how many the system refused.
int SendAll(TerminalSocket& socket, const Datagrams& datagrams, const Ipv4Endpoint& destination,
            const SendOptions& options, StopSignals& stopSignals) {
    const auto repeats = static_cast<std::size_t>(options.repeats);
    const std::size_t total = datagrams.size() * repeats;
    std::size_t next = 0;
    int refused = 0;
    QTimer sender;
    sender.setInterval(options.interval);
    const auto finish = [&] {
        sender.stop();
        QTimer::singleShot(options.listenFor.value_or(std::chrono::milliseconds(0)), QCoreApplication::instance(),
                           &QCoreApplication::quit);
    };
    const auto sendNext = [&] {
        if (const auto reason = socket.SendTo(datagrams[next++ / repeats], destination)) {
            ++refused;
            PrintError(
                SendCommand::tr("not sent to %1: %2").arg(QString::fromStdString(destination.ToString()), *reason));
        }
        if (next == total) {
            finish();
        }
    };
    QObject::connect(&sender, &QTimer::timeout, sendNext);
    QObject::connect(&stopSignals, &StopSignals::stopRequested, QCoreApplication::instance(), &QCoreApplication::quit);
    if (total == 0) {
        finish();
    } else {
        sendNext();
        if (next < total) {
            sender.start();
        }
    }
    QCoreApplication::exec();
    // A reply that arrived before the wait ended is printed.
    socket.Close();
    return refused;
}

SendOutcome Send(const SendOptions& options) {
    StopSignals stopSignals;
    const auto address = Resolve(options.host, stopSignals);
    if (const auto* why = std::get_if<QString>(&address)) {
        return {SendCommand::tr("cannot resolve '%1': %2").arg(options.host, *why), 0};
    }
    const auto made = MakeDatagrams(Texts(options, stopSignals), options);
    if (const auto* why = std::get_if<QString>(&made)) {
        return {*why, 0};
    }
    DatagramPrinter printer(options.printing);
    TerminalSocket* sending = nullptr;
    auto created = TerminalSocket::Create(
        options.fromPort, [&](const TerminalSocket::Arrival& arrival, std::unique_ptr<PacketRecord> record) {
            // Only what arrives while waiting for replies is printed.
            if (options.listenFor) {
                printer.Print(arrival, record.get(), sending->boundPort());
            }
        });
    if (const auto* reason = std::get_if<QString>(&created)) {
        return {SendCommand::tr("cannot send from UDP port %1: %2").arg(options.fromPort).arg(*reason), 0};
    }
    const auto socket = std::move(std::get<std::unique_ptr<TerminalSocket>>(created));
    sending = socket.get();
    return {std::nullopt, SendAll(*socket, std::get<Datagrams>(made), {std::get<Ipv4Address>(address), options.port},
                                  options, stopSignals)};
}

ExitStatus Report(const SendOutcome& outcome) {
    if (outcome.notStarted) {
        PrintError(*outcome.notStarted);
        return ExitStatus::NotStarted;
    }
    return outcome.refused == 0 ? ExitStatus::Success : ExitStatus::Failure;
}

}  // namespace

ExitStatus SendCommand::Run(const QStringList& arguments) {
    const auto parsed = Parse(arguments);
    if (const auto* done = std::get_if<ExitStatus>(&parsed)) {
        return *done;
    }
    return Report(Send(std::get<SendOptions>(parsed)));
}
