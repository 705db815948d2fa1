#pragma once

#include "ui/cli/ExitStatus.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <optional>

// What every command does with its arguments: parses them with
// QCommandLineParser, answers --help and --version, and turns bad usage into
// one line on standard error naming the bad argument.
class CommandArguments {
    Q_DECLARE_TR_FUNCTIONS(CommandArguments)
public:
    // usage is the command's usage line, or its lines when it has more
    // than one form ("wirelark run FILE NAME [options]"); --help shows it
    // after "Usage:" in place of the toolkit's line, which names the
    // program by its path.
    CommandArguments(const QString& command, const QString& usage, const QString& description);

    QCommandLineParser& parser() { return parser_; }

    // Parses the command's arguments (the program's name and the command
    // first), of which at most mostPositional are not options. Nothing when
    // the command should go on, else how it ends: Success after --help or
    // --version, NotStarted after a message.
    std::optional<ExitStatus> Parse(const QStringList& arguments, qsizetype mostPositional);

    // The option's value as a whole number from lowest to highest, or a
    // message and nothing.
    std::optional<std::int64_t> Integer(const QCommandLineOption& option, std::int64_t lowest, std::int64_t highest);
    // The option's value as a UDP port, 0 to 65535, or a message and nothing.
    std::optional<std::uint16_t> Port(const QCommandLineOption& option);
    // The option's value as seconds (a number, fractions allowed, not
    // negative, at most a day), or a message and nothing.
    std::optional<std::chrono::milliseconds> Duration(const QCommandLineOption& option);

    // HOST[:PORT] as given: the host, and the port when there is one.
    struct HostArgument {
        QString host;
        std::optional<std::uint16_t> port;
    };
    // The argument as HOST[:PORT], the port 0 to 65535, or a message and
    // nothing.
    std::optional<HostArgument> Host(const QString& argument);

    // Writes "wirelark COMMAND: message" to standard error; gives NotStarted.
    ExitStatus Fail(const QString& message) const;

private:
    // The help text: the usage line, the description, the options.
    QString HelpText() const;

    QString command_;
    QString usage_;
    QCommandLineParser parser_;
    QCommandLineOption help_;
    QCommandLineOption version_;
};

// Writes "wirelark: message" and a line end to standard error, where every
// message of the program goes, errors or not.
void PrintError(const QString& message);
