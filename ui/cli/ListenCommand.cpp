#include "ui/cli/ListenCommand.h"

#include "core/multicast/MulticastGroup.h"
#include "core/settings/SettingsValues.h"
#include "ui/cli/CommandArguments.h"
#include "ui/cli/DatagramPrinter.h"
#include "ui/endpoint/CounterTexts.h"
#include "ui/endpoint/GroupMemberships.h"
#include "ui/endpoint/TerminalSocket.h"
#include "ui/replyrules/ReplyResponder.h"
#include "ui/replyrules/ReplyRulesFile.h"
#include "ui/settings/SettingsStore.h"
#include "ui/system/NetworkInterfaces.h"
#include "ui/system/StopSignals.h"
#include "ui/system/ThreadPriority.h"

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
    // The rules it answers by, when it answers.
    std::optional<ReplyRules> rules;
    std::vector<MulticastGroup> groups;
};

// What a listen did, for its report.
struct ListenOutcome {
    // Why it did not listen at all.
    std::optional<QString> notStarted;
    TrafficCounters counters;
    // Why the capture failed, when it did.
    std::optional<QString> captureFailure;
    // What the rules did, when it answered by rules.
    std::optional<QString> replies = {};
    bool repliesRefused = false;
};

// Why a --join argument names no group, in the user's words.
QString GroupProblem(MulticastGroup::ParseError error, const QString& argument) {
    if (error == MulticastGroup::ParseError::BadGroup) {
        return ListenCommand::tr("--join takes GROUP[@INTERFACE][,source=ADDR], not '%1'").arg(argument);
    }
    return QStringLiteral("--join: ") + GroupMemberships::ProblemText(error, argument);
}

std::variant<ListenOptions, ExitStatus> Parse(const QStringList& arguments) {
    CommandArguments command(QStringLiteral("listen"), QStringLiteral("wirelark listen [options]"),
                             ListenCommand::tr("Prints every UDP datagram that arrives on a local port."));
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
    const QCommandLineOption rules(QStringLiteral("rules"),
                                   ListenCommand::tr("Answer the datagrams by the reply rules in FILE; the replies are "
                                                     "printed as sent datagrams."),
                                   QStringLiteral("FILE"));
    const QCommandLineOption times(QStringLiteral("times"),
                                   ListenCommand::tr("Print a line with its time before each datagram: local time, the "
                                                     "time since the one before and the reply time."));
    const QCommandLineOption join(
        QStringLiteral("join"),
        ListenCommand::tr("Join a multicast group on INTERFACE, or on every interface that is up with an IPv4 "
                          "address (all, the default); from one sender only with source=ADDR (repeatable). "
                          "Repeatable."),
        QStringLiteral("GROUP[@INTERFACE][,source=ADDR]"));
    for (const auto* option : {&port, &format, &count, &seconds, &json, &pcapng, &rules, &times, &join}) {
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
    options.printing.times = command.parser().isSet(times);
    if (command.parser().isSet(rules)) {
        const QString path = command.parser().value(rules);
        auto read = ReplyRulesFile::Read(path);
        if (const auto* error = std::get_if<ListFileError>(&read)) {
            return command.Fail(error->line > 0 ? QStringLiteral("%1: %2").arg(path, error->Text()) : error->Text());
        }
        options.rules = std::get<ReplyRules>(std::move(read));
    }
    for (const QString& argument : command.parser().values(join)) {
        const auto group = MulticastGroup::Parse(argument.toStdString());
        if (const auto* error = std::get_if<MulticastGroup::ParseError>(&group)) {
            return command.Fail(GroupProblem(*error, argument));
        }
        const auto& parsed = std::get<MulticastGroup>(group);
        if (!parsed.everyInterface() && !InterfaceIndexNamed(QString::fromStdString(parsed.interfaceName))) {
            return command.Fail(
                ListenCommand::tr("--join: no interface named '%1'").arg(QString::fromStdString(parsed.interfaceName)));
        }
        options.groups.push_back(parsed);
    }
    if (command.parser().isSet(count) && !(options.count = command.Integer(count, 1, MostDatagrams))) {
        return ExitStatus::NotStarted;
    }
    if (command.parser().isSet(seconds) && !(options.duration = command.Duration(seconds))) {
        return ExitStatus::NotStarted;
    }
    return options;
}

// Answers by the rules on the socket's reader thread; each refused reply is
// said on standard error.
std::unique_ptr<ReplyResponder> StartResponder(const ReplyRules& rules) {
    auto responder = std::make_unique<ReplyResponder>();
    QObject::connect(responder.get(), &ReplyResponder::refusedReply, [](const QString& rule, const QString& reason) {
        PrintError(ListenCommand::tr("rule '%1': reply not sent: %2").arg(rule, reason));
    });
    // The rules were read and checked whole: every pattern compiles.
    responder->SetRules(rules);
    responder->SetActive(true);
    return responder;
}

ListenOutcome Listen(const ListenOptions& options) {
    DatagramPrinter printer(options.printing);
    if (const auto failure = printer.Start()) {
        return {ListenCommand::tr("cannot record to %1: %2").arg(options.printing.capturePath, *failure), {}, {}};
    }
    std::int64_t printed = 0;
    // The datagrams handed on so far, and the place of the last one printed
    // once --count is reached: replies to it and to those before it are
    // still printed.
    std::uint64_t arrivals = 0;
    std::optional<std::uint64_t> lastPrinted;
    // Set once the socket exists; no datagram arrives before the event loop
    // runs.
    TerminalSocket* listening = nullptr;
    const std::unique_ptr<ReplyResponder> responder = options.rules ? StartResponder(*options.rules) : nullptr;
    TerminalSocket::Answering answering;
    if (responder) {
        answering.answerer = responder->answerer();
        answering.handler = [&](const RuleReply& reply, const Ipv4Endpoint&, std::unique_ptr<PacketRecord> record) {
            responder->Count(reply);
            if (!record) {
                return;
            }
            if (lastPrinted && reply.request > *lastPrinted) {
                printer.RecordSent(*record);
                return;
            }
            printer.PrintSent(*record, QString::fromUtf8(reply.rule.data(), static_cast<qsizetype>(reply.rule.size())));
        };
    }
    auto created = TerminalSocket::Create(
        options.localPort,
        [&](const TerminalSocket::Arrival& arrival, std::unique_ptr<PacketRecord> record) {
            // Everything read is counted, recorded and answered; --count
            // limits what is printed. The rest of the batch read with the
            // last datagram printed is not printed; whatever else waits is
            // not read.
            ++arrivals;
            printer.Record(arrival);
            if (options.count && printed == *options.count) {
                return;
            }
            const bool shown = printer.Print(arrival, record.get(), listening->boundPort());
            if (shown && options.count && ++printed == *options.count) {
                lastPrinted = arrivals;
                // A reply that waits for its delay still goes before the end.
                listening->StopReading([] { QCoreApplication::quit(); });
            }
        },
        TerminalSocket::RingBytes, std::move(answering));
    if (const auto* reason = std::get_if<QString>(&created)) {
        printer.Finish();
        return {ListenCommand::tr("cannot listen on UDP port %1: %2").arg(options.localPort).arg(*reason), {}, {}};
    }
    const auto socket = std::move(std::get<std::unique_ptr<TerminalSocket>>(created));
    listening = socket.get();
    // Each membership, and each the system refused, is said; a listen with
    // some of its groups goes on.
    GroupMemberships memberships(*socket);
    for (const MulticastGroup& group : options.groups) {
        const auto outcomes = memberships.Join(group);
        if (outcomes.empty()) {
            PrintError(ListenCommand::tr("no interface to join %1 on").arg(QString::fromStdString(group.ToString())));
        }
        for (const GroupMemberships::Outcome& outcome : outcomes) {
            PrintError(outcome.Text());
        }
    }
    // This thread prints; the socket's reader thread, started already at
    // the priority this one had, reads first when both want a core, and
    // its ring holds what waits to be printed.
    LowerThisThreadsPriority();
    // Where it listens, for a script that asked for any port.
    PrintError(ListenCommand::tr("listening on UDP port %1").arg(socket->boundPort()));

    StopSignals stopSignals;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, QCoreApplication::instance(), &QCoreApplication::quit);
    if (options.duration) {
        QTimer::singleShot(*options.duration, QCoreApplication::instance(), &QCoreApplication::quit);
    }
    QCoreApplication::exec();
    // What arrived until the end is printed, answered through the socket,
    // which still sends, and counted; replies still waiting for their delay
    // are counted as not sent.
    socket->Close();
    ListenOutcome outcome{std::nullopt, socket->Counters(), printer.Finish(), std::nullopt, false};
    if (responder) {
        outcome.replies = ListenCommand::tr("replying: %1 answered, %2 held back, %3 refused, %4 not sent: ended")
                              .arg(responder->answered())
                              .arg(responder->heldBack())
                              .arg(responder->refused())
                              .arg(responder->notSent());
        outcome.repliesRefused = responder->refused() > 0;
    }
    return outcome;
}

ExitStatus Report(const ListenOptions& options, const ListenOutcome& outcome) {
    if (outcome.notStarted) {
        PrintError(*outcome.notStarted);
        return ExitStatus::NotStarted;
    }
    std::fprintf(stderr, "%s\n", CounterTexts::Listener(outcome.counters).toLocal8Bit().constData());
    if (outcome.replies) {
        PrintError(*outcome.replies);
    }
    if (outcome.captureFailure) {
        PrintError(ListenCommand::tr("recording to %1 stopped: %2")
                       .arg(options.printing.capturePath, *outcome.captureFailure));
        return ExitStatus::Failure;
    }
    return outcome.repliesRefused ? ExitStatus::Failure : ExitStatus::Success;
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
