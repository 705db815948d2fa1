#pragma once

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// What every command does with its arguments: parses them with
// QCommandLineParser, answers --help and --version, and turns bad usage into
// one line on standard error naming the bad argument.
class CommandArguments {
public:
    // The exit statuses of bad usage and of --help and --version.
    static constexpr int BadUsage = 2;

    CommandArguments(const QString& command, const QString& description);

    QCommandLineParser& parser() { return parser_; }

    // Parses the command's arguments (the program's name and the command
    // first). Nothing when the command should go on, else the exit status:
    // 0 after --help or --version, BadUsage after a message.
    std::optional<int> Parse(const QStringList& arguments);

    // The option's value as a whole number from lowest to highest, or a
    // message and nothing.
    std::optional<std::int64_t> Integer(const QCommandLineOption& option, std::int64_t lowest, std::int64_t highest);
    // The option's value as seconds (a number, fractions allowed, not
    // negative), or a message and nothing.
    std::optional<double> Seconds(const QCommandLineOption& option);

    // Writes "wirelark COMMAND: message" to standard error; gives BadUsage.
    int Fail(const QString& message) const;

private:
    QString command_;
    QCommandLineParser parser_;
    QCommandLineOption help_;
    QCommandLineOption version_;
};

// Writes "wirelark: message" and a line end to standard error.
void PrintError(const QString& message);
