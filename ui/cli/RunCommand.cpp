/*
 * Runs one entry of a saved list from start to end and turns the outcome into an exit status.
 * Parse makes the options or ends the command; RunEntry reads the list, resolves its hosts and
 * opens the socket, and a failure in any of these ends it before the first send. The runner then
 * sends through one callback and is fed by the socket's arrival callback, both on the event loop
 * that RunToEnd turns. The two objects refer to each other, so the order in which they are made,
 * closed and destroyed matters.
 */
#include "ui/cli/RunCommand.h"

#include "core/settings/SettingsValues.h"
#include "ui/cli/CommandArguments.h"
#include "ui/cli/DatagramPrinter.h"
#include "ui/cli/ResolveHost.h"
#include "ui/endpoint/TerminalSocket.h"
#include "ui/savedlist/SavedListFile.h"
#include "ui/savedlist/SequenceRunner.h"
#include "ui/settings/SettingsStore.h"
#include "ui/system/StopSignals.h"

#include <cstdio>
#include <map>
#include <variant>

namespace {

struct RunOptions {
    QString listPath;
    QString name;
    // --to: the host for every send, and its port when given.
    std::optional<QString> toHost;
    // Set only together with toHost. When --to names a host alone this stays empty, and each send
    // keeps its own port.
    std::optional<std::uint16_t> toPort;
    std::uint16_t fromPort = 0;
    // --loop: passes through the entry, 0 until stopped.
    std::uint64_t passes = 1;
    DatagramPrinter::Options printing;
};

// How the run went, for its report.
struct RunOutcome {
    // Why nothing was sent.
    std::optional<QString> notStarted;
    // Means something only when notStarted is empty, so Report looks at that first.
    SequenceRunner::End end;
};

// The command's own lines on standard error: "wirelark run: ...".
void Say(const QString& message) {
    std::fprintf(stderr, "wirelark run: %s\n", message.toLocal8Bit().constData());
}

std::variant<RunOptions, ExitStatus> Parse(const QStringList& arguments) {
    CommandArguments command(
        QStringLiteral("run"), QStringLiteral("wirelark run FILE NAME [options]"),
        RunCommand::tr("Runs the entry NAME of the saved list in FILE: sends a datagram, or runs a sequence of "
                       "sends, waits and expected replies, once or --loop N times. Prints what arrives as listen does, "
                       "and each step's outcome on standard error. Ends with 0 when every expect was met, 1 when "
                       "one timed out, a send was refused or the run was stopped (a run looped until stopped ends "
                       "with 0 when stopped), 2 for a bad file or bad usage."));
    command.parser().addPositionalArgument(QStringLiteral("FILE"), RunCommand::tr("The saved list, a JSON file."));
    command.parser().addPositionalArgument(QStringLiteral("NAME"), RunCommand::tr("The entry to run."));
    const QCommandLineOption to(QStringLiteral("to"),
                                RunCommand::tr("Send everything to HOST, and to PORT when given, over each entry's "
                                               "\"to\"."),
                                QStringLiteral("HOST[:PORT]"));
    const QCommandLineOption fromPort(QStringLiteral("from-port"),
                                      RunCommand::tr("Send and listen on this local port (default: one the system "
                                                     "picks)."),
                                      QStringLiteral("N"));
    const QCommandLineOption format(QStringLiteral("format"),
                                    RunCommand::tr("How what arrives is printed: hex, hex-boundary (the default), "
                                                   "text or text-boundary."),
                                    QStringLiteral("FORMAT"), QStringLiteral("hex-boundary"));
    const QCommandLineOption loop(QStringLiteral("loop"),
                                  RunCommand::tr("Go through the entry N times, 0 until stopped (Ctrl+C, SIGTERM); "
                                                 "the first pass that fails ends the run."),
                                  QStringLiteral("N"), QStringLiteral("1"));
    const QCommandLineOption json(QStringLiteral("json"),
                                  RunCommand::tr("Print what arrives as JSON, one object a line, and last a summary: "
                                                 "{\"summary\": {\"passes\": 3, \"passed\": 2, \"sent\": 9}}."));
    for (const auto* option : {&to, &fromPort, &loop, &format, &json}) {
        command.parser().addOption(*option);
    }
    if (const auto done = command.Parse(arguments, 2)) {
        return *done;
    }
    const QStringList positional = command.parser().positionalArguments();
    // Guards the two positional arguments that are read by index just below.
    if (positional.size() < 2) {
        return command.Fail(positional.isEmpty() ? RunCommand::tr("missing FILE and NAME")
                                                 : RunCommand::tr("missing NAME"));
    }
    // Filled by position, so the braces must follow the order of the fields in RunOptions: the 0
    // is fromPort and the 1 is passes. A field added in the middle of the struct has to be added
    // here too.
    RunOptions options{positional[0], positional[1], {}, {}, 0, 1, {}};
    if (command.parser().isSet(to)) {
        const auto host = command.Host(command.parser().value(to));
        if (!host) {
            return ExitStatus::NotStarted;
        }
        options.toHost = host->host;
        options.toPort = host->port;
    }
    if (command.parser().isSet(fromPort)) {
        const auto port = command.Port(fromPort);
        if (!port) {
            return ExitStatus::NotStarted;
        }
        options.fromPort = *port;
    }
    // 0 is allowed because it means until stopped. Without --loop the option's default of 1 is
    // read the same way, so no separate case is needed.
    const auto passes = command.Integer(loop, 0, static_cast<std::int64_t>(SequenceRunner::MostPasses));
    if (!passes) {
        return ExitStatus::NotStarted;
    }
    options.passes = static_cast<std::uint64_t>(*passes);
    // The default, hex-boundary, goes through the same lookup as a name that was typed, so it has
    // to remain a name that DisplayFormatNamed knows.
    const auto displayFormat = DisplayFormatNamed(command.parser().value(format));
    if (!displayFormat) {
        return command.Fail(RunCommand::tr("--format takes hex, hex-boundary, text or text-boundary, not '%1'")
                                .arg(command.parser().value(format)));
    }
    options.printing.format = *displayFormat;
    options.printing.json = command.parser().isSet(json);
    return options;
}

// Where each send goes: --to over the list's "to", a port from the list or
// the settings when --to gives none.
class Destinations {
public:
    // Keeps a reference to the options, which must outlive this object. A stored port of 0 counts
    // as none and gives way to the default.
    explicit Destinations(const RunOptions& options) : options_(options) {
        const std::uint16_t stored = SettingsStore().LoadRport();
        defaultPort_ = stored != 0 ? stored : static_cast<std::uint16_t>(SettingsDefaults::Rport);
    }

    // Every host the run can send to is looked up before it starts, so that
    // a name that does not resolve sends nothing. Why not, when one cannot
    // be had.
    std::optional<QString> Resolve(const SavedList& list, StopSignals& stopSignals) {
        // The destination is checked for every send the entry can reach, not just the first, so a
        // sequence does not fail halfway for want of a host.
        for (const ReachedSend& send : list.ReachableSends(options_.name.toStdString())) {
            if (!options_.toHost && !send.to) {
                return RunCommand::tr("%1 has no destination: the list gives it no \"to\"; give --to HOST[:PORT]")
                    .arg(QString::fromStdString(send.where));
            }
            const QString host = HostOf(send.to);
            // Each host is asked for once. With --to, HostOf gives the same name for every send,
            // so only the first turn of the loop does a lookup.
            if (addresses_.count(host) != 0) {
                continue;
            }
            const auto address = ResolveHost(host, stopSignals);
            if (const auto* why = std::get_if<QString>(&address)) {
                return RunCommand::tr("cannot resolve '%1': %2").arg(host, *why);
            }
            addresses_.emplace(host, std::get<Ipv4Address>(address));
        }
        return std::nullopt;
    }

    // Looks up under the same key that Resolve stored, so it finds an address only after Resolve
    // has succeeded for the list being run.
    std::optional<Ipv4Endpoint> For(const std::optional<HostAndPort>& to) const {
        const auto found = addresses_.find(HostOf(to));
        if (found == addresses_.end()) {
            return std::nullopt;
        }
        // Host and port are chosen apart from each other. If the list says port 7000, --to HOST
        // sends to HOST:7000 and --to HOST:9 sends to HOST:9; a send without a "to" of its own
        // takes the default port when --to gives none.
        const std::uint16_t port = options_.toPort ? *options_.toPort : to ? to->port : defaultPort_;
        return Ipv4Endpoint{found->second, port};
    }

private:
    // Both Resolve and For go through here, which keeps their keys alike. The last case, neither
    // --to nor a "to", is turned away by Resolve before it asks for the host.
    QString HostOf(const std::optional<HostAndPort>& to) const {
        return options_.toHost ? *options_.toHost : to ? QString::fromStdString(to->host) : QString();
    }

    const RunOptions& options_;
    std::uint16_t defaultPort_ = 0;
    std::map<QString, Ipv4Address> addresses_;
};

// Runs the entry, each line of the run's log said as it comes: how the run
// ended, or why it did not start.
std::variant<SequenceRunner::End, QString> RunToEnd(SequenceRunner& runner, const SavedList& list,
                                                    const RunOptions& options, StopSignals& stopSignals) {
    SequenceRunner::End end;
    // The signals are connected before Start, so that what the runner logs while it starts is said
    // too.
    QObject::connect(&runner, &SequenceRunner::logged, &Say);
    QObject::connect(&runner, &SequenceRunner::finished, [&](const SequenceRunner::End& ended) {
        end = ended;
        QCoreApplication::quit();
    });
    // The signal goes to the runner and not straight to the event loop: only `finished` fills in
    // `end` and quits, so a stopped run still reports its ending and its counts.
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &runner, &SequenceRunner::Stop);
    // A refused start returns here without entering the event loop, as no `finished` would come to
    // leave it.
    if (auto refused = runner.Start(list, options.name, options.passes)) {
        return *std::move(refused);
    }
    QCoreApplication::exec();
    return end;
}

// The steps go from cheapest to last resort: file, entry, host names, socket. Each returns its
// reason in notStarted, and the run itself begins only in RunToEnd.
RunOutcome RunEntry(const RunOptions& options) {
    const auto read = SavedListFile::Read(options.listPath);
    if (const auto* error = std::get_if<ListFileError>(&read)) {
        return {RunCommand::tr("%1: %2").arg(options.listPath, error->Text()), {}};
    }
    const SavedList& list = std::get<SavedList>(read);
    if (!list.Find(options.name.toStdString())) {
        return {RunCommand::tr("the list in %1 has no entry '%2'").arg(options.listPath, options.name), {}};
    }
    // Made before the lookups, since Resolve needs it to hear a stop signal while a name is being
    // resolved.
    StopSignals stopSignals;
    Destinations destinations(options);
    if (auto why = destinations.Resolve(list, stopSignals)) {
        return {std::move(why), {}};
    }

    DatagramPrinter printer(options.printing);
    // Set once the socket exists; nothing arrives before the event loop runs.
    TerminalSocket* socket = nullptr;
    // The first callback does the runner's sends: it gives back the time of the send, or the text
    // of why it was refused. It reads `socket` when it is called, which is why the pointer may
    // still be null here.
    SequenceRunner runner(
        [&](const SequenceRunner::Outgoing& outgoing) -> std::variant<std::int64_t, QString> {
            const auto destination = destinations.For(outgoing.to);
            if (!destination) {
                return RunCommand::tr("no destination");
            }
            // A view of the runner's bytes, not a copy; it is used only within this call.
            const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(outgoing.bytes.constData()),
                                         static_cast<std::size_t>(outgoing.bytes.size()));
            if (const auto reason = socket->SendTo(bytes, *destination)) {
                return RunCommand::tr("to %1: %2").arg(QString::fromStdString(destination->ToString()), *reason);
            }
            // Replies to it carry their time in the JSON lines, the same that
            // an expect's "after" says.
            const std::int64_t time = socket->lastSentTimeMicroseconds();
            printer.NoteSent(*destination, time);
            return time;
        },
        [&] { return socket->TakeGathered(); });
    auto created = TerminalSocket::Create(
        options.fromPort, [&](const TerminalSocket::Arrival& arrival, std::unique_ptr<PacketRecord> record) {
            // Printed before the runner sees it, so that a reply is handed to the printer ahead of
            // the log line for the step it satisfies.
            printer.Print(arrival, record.get(), socket->boundPort());
            runner.Receive(arrival.bytes, arrival.sender, arrival.stamp.timeMicroseconds);
        });
    if (const auto* reason = std::get_if<QString>(&created)) {
        return {RunCommand::tr("cannot send from UDP port %1: %2").arg(options.fromPort).arg(*reason), {}};
    }
    // Declared after the printer and the runner, and so destroyed before them: the arrival
    // callback refers to both. The pointer left in `created` is null after the move.
    const auto owned = std::move(std::get<std::unique_ptr<TerminalSocket>>(created));
    // Has to be set before RunToEnd, because both the send callback and the arrival callback go
    // through it.
    socket = owned.get();
    // The run goes on as soon as a reply is taken in.
    socket->SetPrompt(true);
    auto ran = RunToEnd(runner, list, options, stopSignals);
    // Every datagram that arrived until the end is printed, the last reply
    // too, before the run's outcome.
    socket->Close();
    if (auto* why = std::get_if<QString>(&ran)) {
        return {std::move(*why), {}};
    }
    const auto& end = std::get<SequenceRunner::End>(ran);
    // Reached only by a run that started. For example, three passes begun of which the last failed
    // give passes 3 and passed 2.
    printer.PrintSummary({{"passes", end.passes}, {"passed", end.passesDone}, {"sent", end.sends}});
    return {std::nullopt, end};
}

// The run's log has said how it ended.
ExitStatus Report(const RunOutcome& outcome, const RunOptions& options) {
    // A run that never started has no ending of its own, so `end` must not be looked at in this
    // case.
    if (outcome.notStarted) {
        Say(*outcome.notStarted);
        return ExitStatus::NotStarted;
    }
    switch (outcome.end.ending) {
    case SequenceRunner::Ending::AllDone:
        return ExitStatus::Success;
    case SequenceRunner::Ending::Stopped:
        // A loop until stopped ends as asked; the pass it was in is no
        // failure.
        return options.passes == 0 ? ExitStatus::Success : ExitStatus::Failure;
    // Both leave the switch for the Failure below. They are listed by name instead of under a
    // default, so that a compiler can warn when an ending is added and not handled.
    case SequenceRunner::Ending::TimedOut:
    case SequenceRunner::Ending::SendRefused:
        break;
    }
    return ExitStatus::Failure;
}

}  // namespace

ExitStatus RunCommand::Run(const QStringList& arguments) {
    const auto parsed = Parse(arguments);
    if (const auto* done = std::get_if<ExitStatus>(&parsed)) {
        return *done;
    }
    // A reference into `parsed`, which lives until Report returns; Destinations holds on to the
    // same options during the run.
    const auto& options = std::get<RunOptions>(parsed);
    return Report(RunEntry(options), options);
}
