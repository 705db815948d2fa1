/*
 * Sends one or more datagrams to a single destination, repeated on a schedule, and prints replies
 * when asked. Parse checks the arguments, Plan gathers the datagrams and the destination from the
 * command line, standard input, a saved list and the settings, and Send resolves the host and
 * opens the socket. SendAll then does the sending on the event loop, and Report turns the count of
 * refusals into the exit status. All input is read and checked before the socket exists, so a bad
 * line or an unknown name sends nothing. One StopSignals object serves every wait, from reading
 * input to waiting for replies.
 */
#include "ui/cli/SendCommand.h"

#include "core/payload/PayloadTemplate.h"
#include "core/settings/SettingsValues.h"
#include "ui/cli/CommandArguments.h"
#include "ui/cli/DatagramPrinter.h"
#include "ui/cli/ResolveHost.h"
#include "ui/endpoint/TerminalSocket.h"
#include "ui/payload/ByteFormErrorText.h"
#include "ui/repeat/RepeatSchedule.h"
#include "ui/savedlist/SavedListFile.h"
#include "ui/settings/SettingsStore.h"
#include "ui/system/NetworkInterfaces.h"
#include "ui/system/StopSignals.h"
#include "ui/system/SystemRandom.h"

#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <limits>
#include <variant>
#include <vector>

namespace {

// The datagrams as written, each read once: the tokens take their value at
// each send.
using Datagrams = std::vector<PayloadTemplate>;

// What --help says of the tokens.
constexpr const char* TokensHelp = QT_TRANSLATE_NOOP("SendCommand",
                                                     "With --hex or --escapes, and in a list's entries, these tokens "
                                                     "take their value at each send:\n"
                                                     "  {seq}             the send count from 1, as decimal text\n"
                                                     "  {seq:u8} {seq:u16be} {seq:u16le} {seq:u32be} {seq:u32le}\n"
                                                     "                    the send count as bytes\n"
                                                     "  {crc16-modbus}    CRC-16/MODBUS of the bytes before it, low "
                                                     "byte first\n"
                                                     "  {crc32}           CRC-32 of the bytes before it, high byte "
                                                     "first\n"
                                                     "  {rand:N}          N random bytes, N from 1 to 1024\n"
                                                     "  {{                a literal '{'");

struct SendOptions {
    // Nothing: the list entry's "to".
    std::optional<QString> host;
    // Empty when HOST is given without a port, or not at all; Plan then picks one.
    std::optional<std::uint16_t> port;
    SendBytesForm form = SendBytesForm::Text;
    // The one datagram's text; nothing: each line of standard input, or the
    // list's entry.
    std::optional<QByteArray> text;
    // The saved list and the entry of it to send.
    std::optional<QString> listPath;
    // Read only when listPath is set; ParseListEntry fills the two together.
    QString entry;
    // Counts for each datagram, not for the whole command: 3 lines with 2 repeats make 6 sends.
    std::int64_t repeats = 1;
    std::chrono::milliseconds interval{0};
    // 0: a port the system picks.
    std::uint16_t fromPort = 0;
    // How datagrams to a group leave, and the name of the interface chosen.
    DatagramSocket::MulticastSending multicast;
    QString interfaceName;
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
    // The options are members, not locals, because the parse functions need the same objects
    // afterwards to ask the parser what was set.
    SendArguments()
        : command(QStringLiteral("send"),
                  QStringLiteral("wirelark send HOST[:PORT] [options] [TEXT]\n"
                                 "wirelark send [HOST[:PORT]] --list FILE --entry NAME [options]"),
                  SendCommand::tr("Sends TEXT, each line of standard input, or a saved datagram, as one UDP "
                                  "datagram.\n\n") +
                      SendCommand::tr(TokensHelp)),
          fromPort(QStringLiteral("from-port"),
                   SendCommand::tr("Send from this local port (default: one the system picks)."), QStringLiteral("N")),
          hex(QStringLiteral("hex"), SendCommand::tr("The text is hex bytes, e.g. 01 A0 FF.")),
          escapes(QStringLiteral("escapes"), SendCommand::tr("The text has escapes: \\\\ \\n \\r \\t \\0 \\\" \\xHH.")),
          list(QStringLiteral("list"), SendCommand::tr("Send an entry of the saved list in FILE."),
               QStringLiteral("FILE")),
          entry(QStringLiteral("entry"), SendCommand::tr("The name of the entry that --list sends."),
                QStringLiteral("NAME")),
          repeat(QStringLiteral("repeat"), SendCommand::tr("Send each datagram N times."), QStringLiteral("N"),
                 QStringLiteral("1")),
          interval(QStringLiteral("interval"),
                   SendCommand::tr("Send every MS milliseconds, 0 to %1, timed from the first send (default 0).")
                       .arg(RepeatSchedule::LongestIntervalMs),
                   QStringLiteral("MS"), QStringLiteral("0")),
          waitReply(QStringLiteral("wait-reply"),
                    SendCommand::tr("After the last send, print what arrives for S seconds."), QStringLiteral("S")),
          format(QStringLiteral("format"),
                 SendCommand::tr("How replies are printed: hex, hex-boundary (the default), text or text-boundary."),
                 QStringLiteral("FORMAT"), QStringLiteral("hex-boundary")),
          json(QStringLiteral("json"), SendCommand::tr("Print replies as JSON, one a line.")),
          outgoingInterface(QStringLiteral("interface"),
                            SendCommand::tr("Send datagrams to a multicast group out of this interface (default: the "
                                            "system's route)."),
                            QStringLiteral("IFACE")),
          ttl(QStringLiteral("ttl"),
              SendCommand::tr("The time to live of datagrams to a multicast group, 0 to 255 (default 1: this network "
                              "alone)."),
              QStringLiteral("N"), QStringLiteral("1")),
          noLoop(QStringLiteral("no-loop"),
                 SendCommand::tr("This machine's own members of the group do not receive what is sent to it.")) {
        command.parser().addPositionalArgument(
            QStringLiteral("HOST[:PORT]"),
            SendCommand::tr("Where to send: a dotted IPv4 address or a name; the port defaults to the window's remote "
                            "port, else %1.")
                .arg(SettingsDefaults::Rport));
        command.parser().addPositionalArgument(
            QStringLiteral("TEXT"), SendCommand::tr("The datagram; without it, each line of standard input."),
            QStringLiteral("[TEXT]"));
        // An option has to be in this list as well as among the members: one left out would be
        // unknown to the parser, and using it an error.
        for (const auto* option : {&fromPort, &hex, &escapes, &list, &entry, &repeat, &interval, &waitReply, &format,
                                   &json, &outgoingInterface, &ttl, &noLoop}) {
            command.parser().addOption(*option);
        }
    }

    // Declared before the options and therefore built first; the initializer list keeps to the
    // same order.
    CommandArguments command;
    QCommandLineOption fromPort, hex, escapes, list, entry, repeat, interval, waitReply, format, json,
        outgoingInterface, ttl, noLoop;
};

// --list and --entry into the options, or how the command ends.
std::optional<ExitStatus> ParseListEntry(SendArguments& given, SendOptions& options) {
    CommandArguments& command = given.command;
    const QCommandLineParser& parser = command.parser();
    // True when exactly one of the two was given; neither and both pass.
    if (parser.isSet(given.list) != parser.isSet(given.entry)) {
        return command.Fail(SendCommand::tr("--list and --entry go together: --list FILE --entry NAME"));
    }
    if (!parser.isSet(given.list)) {
        return std::nullopt;
    }
    // A list entry carries its own form, so a form on the command line would contradict it. The
    // message names --hex when both were given.
    if (parser.isSet(given.hex) || parser.isSet(given.escapes)) {
        return command.Fail(SendCommand::tr("--%1 does not go with --list: the entry has its own form")
                                .arg(parser.isSet(given.hex) ? QStringLiteral("hex") : QStringLiteral("escapes")));
    }
    // With --list the only argument left is HOST[:PORT], so a second one would be a TEXT that
    // nothing sends.
    if (parser.positionalArguments().size() > 1) {
        return command.Fail(
            SendCommand::tr("unexpected argument '%1': --list sends its entry").arg(parser.positionalArguments()[1]));
    }
    options.listPath = parser.value(given.list);
    options.entry = parser.value(given.entry);
    return std::nullopt;
}

// Gives the options, or the status that ends the command at once. ParseListEntry comes before the
// check for a host, because HOST may be left out only when a list is used.
std::variant<SendOptions, ExitStatus> Parse(const QStringList& arguments) {
    SendArguments given;
    CommandArguments& command = given.command;
    if (const auto done = command.Parse(arguments, 2)) {
        return *done;
    }
    SendOptions options;
    if (const auto done = ParseListEntry(given, options)) {
        return *done;
    }
    const QStringList positional = command.parser().positionalArguments();
    if (positional.isEmpty() && !options.listPath) {
        return command.Fail(SendCommand::tr("missing HOST[:PORT]"));
    }
    if (command.parser().isSet(given.hex) && command.parser().isSet(given.escapes)) {
        return command.Fail(SendCommand::tr("--hex and --escapes exclude each other"));
    }
    if (!positional.isEmpty()) {
        const auto host = command.Host(positional[0]);
        if (!host) {
            return ExitStatus::NotStarted;
        }
        options.host = host->host;
        options.port = host->port;
    }
    const auto repeats = command.Integer(given.repeat, 1, RepeatSchedule::MostRepeats);
    const auto interval = command.Integer(given.interval, 0, RepeatSchedule::LongestIntervalMs);
    // Starts as 0 and not as empty, so that the joint check below tells a port not given, which
    // passes, from one that Port turned down.
    std::optional<std::uint16_t> fromPort = 0;
    if (command.parser().isSet(given.fromPort)) {
        fromPort = command.Port(given.fromPort);
    }
    // The assignment inside the condition is meant: listenFor is filled only when the option is
    // given, and a duration that cannot be read ends the command. Left empty, it means that no
    // reply is printed.
    if (command.parser().isSet(given.waitReply) && !(options.listenFor = command.Duration(given.waitReply))) {
        return ExitStatus::NotStarted;
    }
    const auto displayFormat = DisplayFormatNamed(command.parser().value(given.format));
    constexpr std::int64_t LongestTimeToLive = 255;
    const auto ttl = command.Integer(given.ttl, 0, LongestTimeToLive);
    if (!repeats || !interval || !fromPort || !ttl) {
        return ExitStatus::NotStarted;
    }
    if (command.parser().isSet(given.outgoingInterface)) {
        options.interfaceName = command.parser().value(given.outgoingInterface);
        // Names are turned into an index here, so an unknown interface is reported as bad usage
        // before any input is read. Without the option the index keeps its default.
        const auto index = InterfaceIndexNamed(options.interfaceName);
        if (!index) {
            return command.Fail(SendCommand::tr("--interface: no interface named '%1'").arg(options.interfaceName));
        }
        options.multicast.interfaceIndex = *index;
    }
    // The range asked for above, 0 to 255, fits an int, so the cast loses nothing.
    options.multicast.timeToLive = static_cast<int>(*ttl);
    options.multicast.loop = !command.parser().isSet(given.noLoop);
    if (!displayFormat) {
        return command.Fail(SendCommand::tr("--format takes hex, hex-boundary, text or text-boundary, not '%1'")
                                .arg(command.parser().value(given.format)));
    }
    // The two flags were found to exclude each other above, so the order of the tests does not
    // matter.
    options.form = command.parser().isSet(given.hex)       ? SendBytesForm::HexBytes
                   : command.parser().isSet(given.escapes) ? SendBytesForm::TextWithEscapes
                                                           : SendBytesForm::Text;
    // Two arguments can only be HOST and TEXT, as --list has refused a second one. An empty TEXT
    // still counts as given: the option then holds an empty text, and standard input is not read.
    if (positional.size() == 2) {
        // The argument as the window would send it typed: its UTF-8 bytes.
        options.text = positional[1].toUtf8();
    }
    options.repeats = *repeats;
    options.interval = std::chrono::milliseconds(*interval);
    options.fromPort = *fromPort;
    options.printing.format = *displayFormat;
    options.printing.json = command.parser().isSet(given.json);
    return options;
}

// The text of each datagram: the one given, or the lines of standard input
// without their line ends. A stop signal while it waits for input ends the
// program.
QList<QByteArray> Texts(const SendOptions& options, StopSignals& stopSignals) {
    if (options.text) {
        return {*options.text};
    }
    // Waits for the end of the input, not for a line, so nothing is sent until the input closes.
    // Nothing comes back when a stop signal cut the wait short.
    const auto input = stopSignals.ReadToEnd(STDIN_FILENO);
    if (!input) {
        stopSignals.EndAsStopped();
    }
    // For example "a\r\nb\n" splits into "a\r", "b" and an empty piece, and ends up as "a" and
    // "b". Empty input gives a single empty piece, which is removed too, so there is nothing to
    // send. Empty lines in between are kept, each as a datagram of its own.
    QList<QByteArray> lines = input->split('\n');
    // The line end of the last line leaves an empty piece behind it.
    if (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    for (QByteArray& line : lines) {
        // Takes off one carriage return at most; any others before it belong to the datagram.
        if (line.endsWith('\r')) {
            line.chop(1);
        }
    }
    return lines;
}

// Every datagram is read before any is sent: text that is not valid in its
// form sends nothing at all. The datagrams, or why not.
std::variant<Datagrams, QString> MakeDatagrams(const QList<QByteArray>& texts, const SendOptions& options) {
    Datagrams datagrams;
    // The first brace that goes out as typed, said once.
    QString literalBrace;
    for (qsizetype line = 0; line < texts.size(); ++line) {
        const QByteArray& text = texts[line];
        PayloadTemplate::ParseResult result = PayloadTemplate::Parse(
            std::string_view(text.constData(), static_cast<std::size_t>(text.size())), options.form);
        // Lines are counted from 1 in messages. A text from the command line needs no line number,
        // so the prefix is then empty.
        const QString where = options.text ? QString() : SendCommand::tr("line %1: ").arg(line + 1);
        // Returning here drops the datagrams already read, which is how one bad line keeps all the
        // others from being sent.
        if (result.error) {
            return where + SendCommand::tr("Not sent: %1").arg(ByteFormErrorText(*result.error));
        }
        if (result.literalBrace && literalBrace.isEmpty()) {
            literalBrace = where + LiteralBraceText(*result.literalBrace);
        }
        datagrams.push_back(std::move(result.payload));
    }
    // Said only after the loop, so that when a later line is invalid the user sees the error
    // alone.
    if (!literalBrace.isEmpty()) {
        PrintError(literalBrace);
    }
    return datagrams;
}

// A datagram entry of the saved list, and where it goes when the command
// line does not say; or why it cannot be sent.
struct ListedDatagram {
    PayloadTemplate payload;
    std::optional<HostAndPort> to;
};

std::variant<ListedDatagram, QString> ReadEntry(const QString& path, const QString& name) {
    const auto read = SavedListFile::Read(path);
    if (const auto* error = std::get_if<ListFileError>(&read)) {
        return SendCommand::tr("%1: %2").arg(path, error->Text());
    }
    // Points into `read`, so it may be used only within this function; the destination is copied
    // into the result.
    const SavedEntry* entry = std::get<SavedList>(read).Find(name.toStdString());
    if (entry == nullptr) {
        return SendCommand::tr("the list in %1 has no entry '%2'").arg(path, name);
    }
    // Only a single datagram can be sent here. The check must come before datagram() is used
    // below, and the message names the command that does run a sequence.
    if (entry->IsSequence()) {
        return SendCommand::tr("'%1' is a sequence: wirelark run %2 '%1' runs it").arg(name, path);
    }
    // The list was checked as it was read: its datagrams read in their form.
    PayloadTemplate::ParseResult payload = PayloadTemplate::Parse(entry->datagram()->data, entry->datagram()->form);
    if (payload.literalBrace) {
        PrintError(SendCommand::tr("'%1': %2").arg(name, LiteralBraceText(*payload.literalBrace)));
    }
    return ListedDatagram{std::move(payload.payload), entry->to};
}

// Sends the datagrams in turn, each its number of times, timed from the
// first send, then prints replies for a while when asked. The sends run on
// the event loop, so that a stop signal is heard between them. Gives how
// many the system refused.
int SendAll(TerminalSocket& socket, const Datagrams& datagrams, const Ipv4Endpoint& destination,
            const SendOptions& options, StopSignals& stopSignals, DatagramPrinter& printer) {
    const auto repeats = static_cast<std::uint64_t>(options.repeats);
    // With no datagrams, as from empty input, this is 0 whatever the repeats; that case is handled
    // apart below.
    const std::uint64_t total = datagrams.size() * repeats;
    int refused = 0;
    const RandomBytes random = SystemRandom();
    RepeatSchedule schedule;
    // Quits by way of a timer even when there is nothing to wait for. It may be called before the
    // event loop runs, as it is when total is 0, and a direct quit would then be lost; the timer
    // fires once the loop is turning.
    const auto finish = [&] {
        QTimer::singleShot(options.listenFor.value_or(std::chrono::milliseconds(0)), QCoreApplication::instance(),
                           &QCoreApplication::quit);
    };
    // The number runs from 1 over the whole command. With 2 repeats, sends 1 and 2 give index 0
    // and sends 3 and 4 give index 1, so each datagram is finished before the next begins.
    // Evaluate is called for each send, which gives the tokens fresh values.
    QObject::connect(&schedule, &RepeatSchedule::due, [&](std::uint64_t number) {
        // {seq} counts the command's sends.
        const std::vector<std::uint8_t> bytes = datagrams[(number - 1) / repeats].Evaluate({number, random});
        // A refusal is counted and said, but the schedule goes on with the next send. Only a send
        // that succeeded is noted for the timing of replies.
        if (const auto reason = socket.SendTo(bytes, destination)) {
            ++refused;
            PrintError(
                SendCommand::tr("not sent to %1: %2").arg(QString::fromStdString(destination.ToString()), *reason));
        } else {
            printer.NoteSent(destination, socket.lastSentTimeMicroseconds());
        }
    });
    QObject::connect(&schedule, &RepeatSchedule::finished, finish);
    // A stop signal leaves the loop at once, without the wait for replies, but the summary below
    // is still printed.
    QObject::connect(&stopSignals, &StopSignals::stopRequested, QCoreApplication::instance(), &QCoreApplication::quit);
    // Nothing to schedule, yet the wait for replies and the summary still take place.
    if (total == 0) {
        finish();
    } else {
        schedule.Start(options.interval.count(), total);
    }
    QCoreApplication::exec();
    // A reply that arrived before the wait ended is printed.
    socket.Close();
    // Each send that came due was either sent or refused in the handler above: 10 due with 2
    // refused makes 8 sent. Counting from what was due keeps the number right when a stop signal
    // ended the sends early.
    const std::uint64_t sent = schedule.dueSoFar() - static_cast<std::uint64_t>(refused);
    if (schedule.skipped() > 0) {
        PrintError(SendCommand::tr("%1 sent, %2 skipped to keep the beat: the repeat fell behind")
                       .arg(sent)
                       .arg(schedule.skipped()));
    }
    printer.PrintSummary(
        {{"sent", sent}, {"refused", static_cast<std::uint64_t>(refused)}, {"skipped", schedule.skipped()}});
    return refused;
}

// The datagrams and where they go: the list's entry or the texts given.
struct SendPlan {
    Datagrams datagrams;
    QString host;
    std::uint16_t port = 0;
};

// Brings together everything that may come from several places. It does no lookup and opens no
// socket, so its errors cost nothing on the network.
std::variant<SendPlan, QString> Plan(const SendOptions& options, StopSignals& stopSignals) {
    SendPlan plan;
    std::optional<HostAndPort> listed;
    if (options.listPath) {
        auto entry = ReadEntry(*options.listPath, options.entry);
        if (const auto* why = std::get_if<QString>(&entry)) {
            return *why;
        }
        // Only the payload is moved out of the entry; its destination is still whole and is copied
        // on the next line.
        plan.datagrams.push_back(std::move(std::get<ListedDatagram>(entry).payload));
        listed = std::get<ListedDatagram>(entry).to;
    } else {
        auto made = MakeDatagrams(Texts(options, stopSignals), options);
        if (const auto* why = std::get_if<QString>(&made)) {
            return *why;
        }
        plan.datagrams = std::move(std::get<Datagrams>(made));
    }
    // The command line wins over the entry's "to", the entry's over the
    // settings.
    if (!options.host && !listed) {
        return SendCommand::tr("'%1' has no \"to\": give HOST[:PORT]").arg(options.entry);
    }
    plan.host = options.host ? *options.host : QString::fromStdString(listed->host);
    const std::uint16_t stored = SettingsStore().LoadRport();
    // The port is chosen apart from the host: a HOST without a port, given along with an entry
    // whose "to" has port 7000, goes to HOST:7000. A stored port of 0 counts as none.
    plan.port = options.port  ? *options.port
                : listed      ? listed->port
                : stored != 0 ? stored
                              : static_cast<std::uint16_t>(SettingsDefaults::Rport);
    return plan;
}

SendOutcome Send(const SendOptions& options) {
    // Made before anything that waits, because reading standard input and resolving the host both
    // need it to hear a stop signal.
    StopSignals stopSignals;
    auto planned = Plan(options, stopSignals);
    if (const auto* why = std::get_if<QString>(&planned)) {
        return {*why, 0};
    }
    const SendPlan& plan = std::get<SendPlan>(planned);
    const auto address = ResolveHost(plan.host, stopSignals);
    if (const auto* why = std::get_if<QString>(&address)) {
        return {SendCommand::tr("cannot resolve '%1': %2").arg(plan.host, *why), 0};
    }
    DatagramPrinter printer(options.printing);
    // Filled in once the socket exists. The arrival callback needs the socket that is only being
    // created here, so it reaches it through this pointer.
    TerminalSocket* sending = nullptr;
    bool replied = false;
    auto created = TerminalSocket::Create(
        options.fromPort, [&](const TerminalSocket::Arrival& arrival, std::unique_ptr<PacketRecord> record) {
            // Only what arrives while waiting for replies is printed.
            if (!options.listenFor) {
                return;
            }
            // With --wait-reply, what arrives between the sends is printed as well, not just what
            // comes after the last one.
            printer.Print(arrival, record.get(), sending->boundPort());
            // The time is said for the first reply alone; `replied` keeps later ones from
            // repeating the line.
            if (const auto after = printer.lastReplyAfter(); after && !replied) {
                replied = true;
                PrintError(QString::fromStdString(RecordTimes::ReplyAfterText(*after)));
            }
        });
    if (const auto* reason = std::get_if<QString>(&created)) {
        return {SendCommand::tr("cannot send from UDP port %1: %2").arg(options.fromPort).arg(*reason), 0};
    }
    // Declared after the printer and the variables its callback refers to, so it is destroyed
    // before them.
    const auto socket = std::move(std::get<std::unique_ptr<TerminalSocket>>(created));
    sending = socket.get();
    // Applied before the first send, so that every datagram leaves with these settings. It is done
    // whatever the destination is, so a refusal ends the command even when the host is not a
    // group.
    if (const auto refused = socket->SetMulticastSending(options.multicast)) {
        return {SendCommand::tr("cannot send to groups as asked: %1").arg(*refused), 0};
    }
    return {std::nullopt, SendAll(*socket, plan.datagrams, {std::get<Ipv4Address>(address), plan.port}, options,
                                  stopSignals, printer)};
}

ExitStatus Report(const SendOutcome& outcome) {
    if (outcome.notStarted) {
        PrintError(*outcome.notStarted);
        return ExitStatus::NotStarted;
    }
    // One refused datagram is enough for Failure, even if all the others went out: 9 sent and 1
    // refused still fails. Sends skipped to keep the beat do not count against the command.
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
