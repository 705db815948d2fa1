#include "ui/cli/CommandLine.h"

#include "ui/cli/CommandArguments.h"
#include "ui/cli/FindCommand.h"
#include "ui/cli/ListenCommand.h"
#include "ui/cli/SendCommand.h"
#include "ui/system/StopSignals.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace {

struct Command {
    const char* name;
    int (*run)(const QStringList& arguments);
};

constexpr Command commands[] = {
    {"listen", ListenCommand::Run},
    {"send", SendCommand::Run},
    {"find", FindCommand::Run},
};

constexpr const char* Usage =
    "Usage: wirelark [COMMAND [OPTIONS]]\n"
    "\n"
    "Without a command, opens the terminal window.\n"
    "\n"
    "Commands (each without a window or a display):\n"
    "  listen   print every UDP datagram that arrives on a port\n"
    "  send     send text, escaped text or hex bytes as UDP datagrams\n"
    "  find     find the modules on every network this machine is on\n"
    "\n"
    "wirelark COMMAND --help shows a command's options.\n"
    "\n"
    "Options:\n"
    "  -h, --help     show this help and end\n"
    "  --version      show the program's version and end\n";

bool IsHelp(const char* argument) {
    return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0;
}

bool IsVersion(const char* argument) {
    return std::strcmp(argument, "--version") == 0;
}

}  // namespace

bool CommandLine::Wants(int argc, char** argv) {
    if (argc < 2) {
        return false;
    }
    // The toolkit's own options for a window (-platform, -style, ...) open
    // the window; every other argument is the command line's, so that a bad
    // one is reported rather than taken for a window's.
    static constexpr const char* windowOptions[] = {
        "-platform",
        "-platformpluginpath",
        "-platformtheme",
        "-plugin",
        "-qwindowgeometry",
        "-qwindowtitle",
        "-qwindowicon",
        "-reverse",
        "-session",
        "-style",
        "-stylesheet",
        "-widgetcount",
        "-display",
        "-geometry",
        "-title",
        "-name",
        "-visual",
        "-ncols",
        "-cmap",
        "-nograb",
        "-dograb",
        "-sync",
    };
    for (const char* option : windowOptions) {
        if (std::strcmp(argv[1], option) == 0) {
            return false;
        }
    }
    return true;
}

int CommandLine::Run(int argc, char** argv) {
    // Before the application starts any thread, so that no thread of it is
    // ended by a stop signal meant for the command.
    StopSignals::Block();
    QCoreApplication application(argc, argv);
    // Until a command listens for them, the signals end it at once: Ctrl+C
    // while it reads standard input or looks up a name stops it before it
    // sends anything.
    StopSignals::Unblock();
    QCoreApplication::setApplicationName(QStringLiteral("wirelark"));
    QCoreApplication::setApplicationVersion(QStringLiteral(WIRELARK_VERSION));
    const QStringList arguments = QCoreApplication::arguments();
    if (IsHelp(argv[1])) {
        std::fputs(Usage, stdout);
        return 0;
    }
    if (IsVersion(argv[1])) {
        std::printf("wirelark %s\n", WIRELARK_VERSION);
        return 0;
    }
    for (const Command& command : commands) {
        if (arguments.value(1) == QLatin1String(command.name)) {
            return command.run(arguments);
        }
    }
    const QString argument = arguments.value(1);
    PrintError(QStringLiteral("unknown %1 '%2'; 'wirelark --help' lists the commands")
                   .arg(argument.startsWith(QLatin1Char('-')) ? QStringLiteral("option") : QStringLiteral("command"),
                        argument));
    return CommandArguments::BadUsage;
}
