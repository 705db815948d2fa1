/*
 * Parses one command's arguments and turns their text into checked values. A command adds its own
 * options through parser(), calls Parse(), and then reads values with Integer(), Port(),
 * Duration() or Host(). Each of these prints its own message through Fail() when the text is bad,
 * so a caller that gets nothing back only has to end.
 */
#include "ui/cli/CommandArguments.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace {

constexpr std::int64_t HighestPort = std::numeric_limits<std::uint16_t>::max();
// A day is more than any command waits for.
constexpr double LongestWaitSeconds = 24 * 60 * 60;

}  // namespace

void PrintError(const QString& message) {
    std::fprintf(stderr, "wirelark: %s\n", message.toLocal8Bit().constData());
}

CommandArguments::CommandArguments(const QString& command, const QString& usage, const QString& description)
    : command_(command),
      usage_(usage),
      help_(QStringList{QStringLiteral("h"), QStringLiteral("help")}, tr("Show this help and end.")),
      version_(QStringLiteral("version"), tr("Show the program's version and end.")) {
    parser_.setApplicationDescription(description);
    // Makes '-help' mean '--help' instead of the separate short options h, e, l and p.
    parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser_.addOption(help_);
    parser_.addOption(version_);
}

std::optional<ExitStatus> CommandArguments::Parse(const QStringList& arguments, qsizetype mostPositional) {
    // The command's name takes the program's place: the parser passes over
    // the first argument.
    if (!parser_.parse(arguments.mid(1))) {
        return Fail(parser_.errorText());
    }
    // Help and version are answered before the positional arguments are counted, so '--help' works
    // even with too many of them.
    if (parser_.isSet(help_)) {
        std::fputs(HelpText().toLocal8Bit().constData(), stdout);
        return ExitStatus::Success;
    }
    if (parser_.isSet(version_)) {
        std::printf("wirelark %s\n", QCoreApplication::applicationVersion().toLocal8Bit().constData());
        return ExitStatus::Success;
    }
    const QStringList positional = parser_.positionalArguments();
    if (positional.size() > mostPositional) {
        // The index of the first argument beyond the limit: with a limit of 1 and the arguments a,
        // b and c, this names b.
        return Fail(tr("unexpected argument '%1'").arg(positional[mostPositional]));
    }
    return std::nullopt;
}

QString CommandArguments::HelpText() const {
    // A command of two forms shows the second below the first.
    const QString prefix = tr("Usage: ");
    QString usage = usage_;
    // Indents further usage lines by the width of the translated prefix, which is 7 for 'Usage: ',
    // so that the forms line up.
    usage.replace(QLatin1Char('\n'), QLatin1Char('\n') + QString(prefix.size(), QLatin1Char(' ')));
    // The toolkit's text opens with its own usage line, which names the
    // program by the path it was started with; the rest is the
    // description and the options.
    const QString toolkitText = parser_.helpText();
    return prefix + usage + QLatin1Char('\n') + toolkitText.mid(toolkitText.indexOf(QLatin1Char('\n')) + 1);
}

std::optional<std::int64_t> CommandArguments::Integer(const QCommandLineOption& option, std::int64_t lowest,
                                                      std::int64_t highest) {
    const QString text = parser_.value(option);
    bool number = false;
    const qlonglong value = text.toLongLong(&number);
    // Text that is empty, no number or too large for 64 bits clears the flag and gets the same
    // message as a value out of range.
    if (!number || value < lowest || value > highest) {
        // The last of the option's names is shown: for one declared as h and help, that is help.
        Fail(tr("--%1 takes a whole number from %2 to %3, not '%4'")
                 .arg(option.names().constLast())
                 .arg(lowest)
                 .arg(highest)
                 .arg(text));
        return std::nullopt;
    }
    return value;
}

std::optional<std::uint16_t> CommandArguments::Port(const QCommandLineOption& option) {
    const auto port = Integer(option, 0, HighestPort);
    if (!port) {
        return std::nullopt;
    }
    // Loses nothing, as Integer() has already held the value to 0 to 65535.
    return static_cast<std::uint16_t>(*port);
}

std::optional<std::chrono::milliseconds> CommandArguments::Duration(const QCommandLineOption& option) {
    const QString text = parser_.value(option);
    bool number = false;
    const double seconds = text.toDouble(&number);
    if (!number || !std::isfinite(seconds) || seconds < 0 || seconds > LongestWaitSeconds) {
        Fail(tr("--%1 takes seconds from 0 to %2, not '%3'")
                 .arg(option.names().constLast())
                 .arg(LongestWaitSeconds)
                 .arg(text));
        return std::nullopt;
    }
    // Rounds to the nearest millisecond: 1.5 becomes 1500 ms, and 0.0004 becomes 0 ms.
    return std::chrono::round<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
}

std::optional<CommandArguments::HostArgument> CommandArguments::Host(const QString& argument) {
    HostArgument parsed{argument, std::nullopt};
    // Splits at the last colon: 'rig:5000' gives the host 'rig' and port 5000, and 'rig' alone
    // leaves the port unset. 'rig:' fails, since empty text is no number, while ':5000' gives an
    // empty host for the caller to deal with.
    if (const qsizetype colon = argument.lastIndexOf(QLatin1Char(':')); colon >= 0) {
        bool number = false;
        const uint value = argument.mid(colon + 1).toUInt(&number);
        if (!number || value > HighestPort) {
            Fail(tr("'%1' is no port number from 0 to 65535").arg(argument.mid(colon + 1)));
            return std::nullopt;
        }
        parsed.port = static_cast<std::uint16_t>(value);
        parsed.host.truncate(colon);
    }
    return parsed;
}

ExitStatus CommandArguments::Fail(const QString& message) const {
    std::fprintf(stderr, "wirelark %s: %s\n", command_.toLocal8Bit().constData(), message.toLocal8Bit().constData());
    return ExitStatus::NotStarted;
}
