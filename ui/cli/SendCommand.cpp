#include "ui/cli/SendCommand.h"

#include "core/payload/ByteForms.h"
#include "ui/cli/CommandArguments.h"
#include "ui/cli/DatagramPrinter.h"
#include "ui/settings/SettingsStore.h"
#include "ui/system/StopSignals.h"
#include "ui/terminal/TerminalSocket.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QHostInfo>
#include <QTimer>

#include <cstdio>
#include <vector>

namespace {

constexpr std::int64_t HighestPort = 65535;
constexpr std::int64_t MostRepeats = 1'000'000'000;
constexpr std::int64_t LongestInterval = 24 * 60 * 60 * 1000;
constexpr double MillisecondsPerSecond = 1000;
// The remote port when none is stored.
constexpr std::uint16_t DefaultRemotePort = 1000;

// HOST as an IPv4 address: dotted, or a name the resolver knows.
std::optional<Ipv4Address> Resolve(const QString& host, QString& why) {
    if (const auto dotted = Ipv4Address::ParseDotted(host.toStdString())) {
        return dotted;
    }
    const QHostInfo found = QHostInfo::fromName(host);
    for (const QHostAddress& address : found.addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            return Ipv4Address::FromHostOrder(address.toIPv4Address());
        }
    }
    why = found.error() == QHostInfo::NoError ? QStringLiteral("it has no IPv4 address") : found.errorString();
    return std::nullopt;
}

// The lines of standard input, without their line ends.
QList<QByteArray> InputLines() {
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) {
        return {};
    }
    QList<QByteArray> lines = input.readAll().split('\n');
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

}  // namespace

int SendCommand::Run(const QStringList& arguments) {
    CommandArguments command(QStringLiteral("send"),
                             QStringLiteral("wirelark send HOST[:PORT] [options] [TEXT]\n"
                                            "Sends TEXT, or each line of standard input, as one UDP datagram."));
    command.parser().addPositionalArgument(QStringLiteral("HOST[:PORT]"),
                                           QStringLiteral("Where to send: a dotted IPv4 address or a name; the port "
                                                          "defaults to the window's remote port, else 1000."));
    command.parser().addPositionalArgument(QStringLiteral("TEXT"),
                                           QStringLiteral("The datagram; without it, each line of standard input."),
                                           QStringLiteral("[TEXT]"));
    const QCommandLineOption fromPort(QStringLiteral("from-port"),
                                      QStringLiteral("Send from this local port (default: one the system picks)."),
                                      QStringLiteral("N"));
    const QCommandLineOption hex(QStringLiteral("hex"), QStringLiteral("The text is hex bytes, e.g. 01 A0 FF."));
    const QCommandLineOption escapes(QStringLiteral("escapes"),
                                     QStringLiteral("The text has escapes: \\\\ \\n \\r \\t \\0 \\\" \\xHH."));
    const QCommandLineOption repeat(QStringLiteral("repeat"), QStringLiteral("Send each datagram N times."),
                                    QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption interval(QStringLiteral("interval"),
                                      QStringLiteral("Wait MS milliseconds between two sends (default 0)."),
                                      QStringLiteral("MS"), QStringLiteral("0"));
    const QCommandLineOption waitReply(QStringLiteral("wait-reply"),
                                       QStringLiteral("After the last send, print what arrives for S seconds."),
                                       QStringLiteral("S"));
    const QCommandLineOption format(QStringLiteral("format"),
                                    QStringLiteral("How replies are printed: hex, hex-boundary (the default), text "
                                                   "or text-boundary."),
                                    QStringLiteral("FORMAT"), QStringLiteral("hex-boundary"));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("Print replies as JSON, one a line."));
    for (const auto* option : {&fromPort, &hex, &escapes, &repeat, &interval, &waitReply, &format, &json}) {
        command.parser().addOption(*option);
    }
    if (const auto done = command.Parse(arguments)) {
        return *done;
    }
    const QStringList positional = command.parser().positionalArguments();
    if (positional.isEmpty()) {
        return command.Fail(QStringLiteral("missing HOST[:PORT]"));
    }
    if (positional.size() > 2) {
        return command.Fail(QStringLiteral("unexpected argument '%1'").arg(positional[2]));
    }
    if (command.parser().isSet(hex) && command.parser().isSet(escapes)) {
        return command.Fail(QStringLiteral("--hex and --escapes exclude each other"));
    }

    // HOST[:PORT]
    QString host = positional[0];
    std::uint16_t port = SettingsStore().LoadRport();
    if (port == 0) {
        port = DefaultRemotePort;
    }
    if (const qsizetype colon = host.lastIndexOf(QLatin1Char(':')); colon >= 0) {
        bool number = false;
        const uint value = host.mid(colon + 1).toUInt(&number);
        if (!number || value > HighestPort) {
            return command.Fail(QStringLiteral("'%1' is no port number from 0 to 65535").arg(host.mid(colon + 1)));
        }
        port = static_cast<std::uint16_t>(value);
        host.truncate(colon);
    }
    QString why;
    const auto address = Resolve(host, why);
    if (!address) {
        return command.Fail(QStringLiteral("cannot resolve '%1': %2").arg(host, why));
    }
    const Ipv4Endpoint destination{*address, port};

    const auto repeats = command.Integer(repeat, 1, MostRepeats);
    const auto pause = command.Integer(interval, 0, LongestInterval);
    std::optional<std::int64_t> localPort = 0;
    if (command.parser().isSet(fromPort)) {
        localPort = command.Integer(fromPort, 0, HighestPort);
    }
    std::optional<double> listenFor;
    if (command.parser().isSet(waitReply)) {
        listenFor = command.Seconds(waitReply);
        if (!listenFor) {
            return CommandArguments::BadUsage;
        }
    }
    const auto displayFormat = DisplayFormatNamed(command.parser().value(format));
    if (!repeats || !pause || !localPort) {
        return CommandArguments::BadUsage;
    }
    if (!displayFormat) {
        return command.Fail(QStringLiteral("--format takes hex, hex-boundary, text or text-boundary, not '%1'")
                                .arg(command.parser().value(format)));
    }

    // Every datagram is made before any is sent: text that is not valid in
    // its form sends nothing at all.
    const SendBytesForm form = command.parser().isSet(hex)       ? SendBytesForm::HexBytes
                               : command.parser().isSet(escapes) ? SendBytesForm::TextWithEscapes
                                                                 : SendBytesForm::Text;
    const bool fromInput = positional.size() < 2;
    const QList<QByteArray> texts = fromInput ? InputLines() : QList<QByteArray>{positional[1].toLocal8Bit()};
    std::vector<std::vector<std::uint8_t>> datagrams;
    for (qsizetype line = 0; line < texts.size(); ++line) {
        const QByteArray& text = texts[line];
        const ByteFormResult result =
            ByteForms::Parse(std::string_view(text.constData(), static_cast<std::size_t>(text.size())), form);
        if (result.error) {
            const QString where = fromInput ? QStringLiteral("line %1: ").arg(line + 1) : QString();
            PrintError(where + QStringLiteral("Not sent: ") + QString::fromStdString(result.error->message));
            return CommandArguments::BadUsage;
        }
        datagrams.push_back(result.bytes);
    }

    DatagramPrinter::Options printing;
    printing.format = *displayFormat;
    printing.json = command.parser().isSet(json);
    DatagramPrinter printer(printing);
    TerminalSocket* sending = nullptr;
    auto created =
        TerminalSocket::Create(static_cast<std::int32_t>(*localPort),
                               [&](const TerminalSocket::Arrival& arrival, std::unique_ptr<PacketRecord> record) {
                                   // Only what arrives while waiting for replies is printed.
                                   if (listenFor) {
                                       printer.Print(arrival, record.get(), sending->boundPort());
                                   }
                               });
    if (const auto* reason = std::get_if<QString>(&created)) {
        PrintError(QStringLiteral("cannot send from UDP port %1: %2").arg(*localPort).arg(*reason));
        return CommandArguments::BadUsage;
    }
    const auto socket = std::move(std::get<std::unique_ptr<TerminalSocket>>(created));
    sending = socket.get();

    // The sends run on the event loop, so that a stop signal is heard
    // between them.
    std::size_t next = 0;
    const std::size_t total = datagrams.size() * static_cast<std::size_t>(*repeats);
    int refused = 0;
    const auto finish = [&] {
        if (listenFor) {
            QTimer::singleShot(static_cast<int>(*listenFor * MillisecondsPerSecond), QCoreApplication::instance(),
                               &QCoreApplication::quit);
        } else {
            QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
        }
    };
    QTimer sender;
    sender.setInterval(static_cast<int>(*pause));
    const auto sendNext = [&] {
        const auto& datagram = datagrams[next++ / static_cast<std::size_t>(*repeats)];
        if (const auto reason = socket->SendTo(datagram, destination)) {
            ++refused;
            PrintError(
                QStringLiteral("not sent to %1: %2").arg(QString::fromStdString(destination.ToString()), *reason));
        }
        if (next == total) {
            sender.stop();
            finish();
        }
    };
    QObject::connect(&sender, &QTimer::timeout, sendNext);
    StopSignals stopSignals;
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
    return refused == 0 ? 0 : 1;
}
