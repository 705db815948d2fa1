#include "ui/cli/CommandArguments.h"

#include <QCoreApplication>

#include <cmath>
#include <cstdio>

void PrintError(const QString& message) {
    std::fprintf(stderr, "wirelark: %s\n", message.toLocal8Bit().constData());
}

CommandArguments::CommandArguments(const QString& command, const QString& description)
    : command_(command),
      help_(QStringList{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and end.")),
      version_(QStringLiteral("version"), QStringLiteral("Show the program's version and end.")) {
    parser_.setApplicationDescription(description);
    parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser_.addOption(help_);
    parser_.addOption(version_);
}

std::optional<int> CommandArguments::Parse(const QStringList& arguments) {
    // The command's name stands in for the program's in the usage line.
    QStringList own = arguments.mid(1);
    own.first() = QStringLiteral("wirelark ") + command_;
    if (!parser_.parse(own)) {
        return Fail(parser_.errorText());
    }
    if (parser_.isSet(help_)) {
        std::fputs(parser_.helpText().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (parser_.isSet(version_)) {
        std::printf("wirelark %s\n", QCoreApplication::applicationVersion().toLocal8Bit().constData());
        return 0;
    }
    return std::nullopt;
}

std::optional<std::int64_t> CommandArguments::Integer(const QCommandLineOption& option, std::int64_t lowest,
                                                      std::int64_t highest) {
    const QString text = parser_.value(option);
    bool number = false;
    const qlonglong value = text.toLongLong(&number);
    if (!number || value < lowest || value > highest) {
        Fail(QStringLiteral("--%1 takes a whole number from %2 to %3, not '%4'")
                 .arg(option.names().constLast())
                 .arg(lowest)
                 .arg(highest)
                 .arg(text));
        return std::nullopt;
    }
    return value;
}

std::optional<double> CommandArguments::Seconds(const QCommandLineOption& option) {
    const QString text = parser_.value(option);
    bool number = false;
    const double value = text.toDouble(&number);
    // A day is more than any command waits for.
    constexpr double LongestWait = 24 * 60 * 60;
    if (!number || !std::isfinite(value) || value < 0 || value > LongestWait) {
        Fail(QStringLiteral("--%1 takes seconds from 0 to %2, not '%3'")
                 .arg(option.names().constLast())
                 .arg(LongestWait)
                 .arg(text));
        return std::nullopt;
    }
    return value;
}

int CommandArguments::Fail(const QString& message) const {
    std::fprintf(stderr, "wirelark %s: %s\n", command_.toLocal8Bit().constData(), message.toLocal8Bit().constData());
    return BadUsage;
}
