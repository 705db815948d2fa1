/*
 * Runs the program without its window. Wants() looks at the first argument alone to decide whether
 * this side is used, before any application object exists. Run() then blocks the stop signals,
 * makes a QCoreApplication, which needs no display, and lets Dispatch() answer the general options
 * or hand over to a command. The command's ExitStatus becomes the process's exit status.
 */
#include "ui/cli/CommandLine.h"

#include "ui/cli/CommandArguments.h"
#include "ui/cli/FindCommand.h"
#include "ui/cli/ListenCommand.h"
#include "ui/cli/RunCommand.h"
#include "ui/cli/SendCommand.h"
#include "ui/shell/Translations.h"
#include "ui/system/StopSignals.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

namespace {

struct Command {
    const char* name;
    ExitStatus (*run)(const QStringList& arguments);
};

// Dispatch() searches this table for an exact match with the first argument. A new command needs a
// row here and a line in the usage text below, which is written by hand.
constexpr Command commands[] = {
    {"listen", ListenCommand::Run},
    {"send", SendCommand::Run},
    {"run", RunCommand::Run},
    {"find", FindCommand::Run},
};

// Only marked for translation here, since no translator is installed when constants are set up.
// Dispatch() translates it when help is asked for, and must use the same context, 'CommandLine'.
constexpr const char* Usage = QT_TRANSLATE_NOOP("CommandLine",
                                                "Usage: wirelark [COMMAND [OPTIONS]]\n"
                                                "\n"
                                                "Without a command, opens the terminal window.\n"
                                                "\n"
                                                "Commands (each without a window or a display):\n"
                                                "  listen   print every UDP datagram that arrives on a port\n"
                                                "  send     send text, escaped text or hex bytes as UDP datagrams\n"
                                                "  run      run a saved datagram or sequence of sends, waits and "
                                                "expected replies\n"
                                                "  find     find the modules on every network this machine is on\n"
                                                "\n"
                                                "wirelark COMMAND --help shows a command's options.\n"
                                                "\n"
                                                "Options:\n"
                                                "  -h, --help     show this help and end\n"
                                                "  --version      show the program's version and end\n");

ExitStatus Dispatch(const QStringList& arguments) {
    // value() gives an empty string when there is no such argument, where indexing would be out of
    // range.
    const QString first = arguments.value(1);
    if (first == QLatin1String("--help") || first == QLatin1String("-h")) {
        std::fputs(QCoreApplication::translate("CommandLine", Usage).toLocal8Bit().constData(), stdout);
        return ExitStatus::Success;
    }
    if (first == QLatin1String("--version")) {
        std::printf("wirelark %s\n", WIRELARK_VERSION);
        return ExitStatus::Success;
    }
    for (const Command& command : commands) {
        if (first == QLatin1String(command.name)) {
            // The command gets the whole list, with the program's name and its own name still in
            // front, as CommandArguments::Parse() expects. 'wirelark send --help' therefore comes
            // through here and is answered by the command.
            return command.run(arguments);
        }
    }
    // A leading '-' decides the wording: '-x' is an unknown option, 'sned' an unknown command.
    PrintError(
        (first.startsWith(QLatin1Char('-'))
             ? QCoreApplication::translate("CommandLine", "unknown option '%1'; 'wirelark --help' lists the commands")
             : QCoreApplication::translate("CommandLine", "unknown command '%1'; 'wirelark --help' lists the commands"))
            .arg(first));
    return ExitStatus::NotStarted;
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
        // Compares the whole argument, and only the first one: '-style fusion' opens the window,
        // while 'listen -style' stays on the command line.
        if (std::strcmp(argv[1], option) == 0) {
            return false;
        }
    }
    return true;
}

int CommandLine::Run(int argc, char** argv) {
    // Once for the whole process, before the application starts any thread:
    // every thread then holds the signals back, and a command reads them on
    // its event loop.
    StopSignals::Block();
    // Has to exist before the translations are installed and the arguments read. The version set
    // below is also what a command's own '--version' prints.
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("wirelark"));
    QCoreApplication::setApplicationVersion(QStringLiteral(WIRELARK_VERSION));
    InstallTranslations();
    return static_cast<int>(Dispatch(QCoreApplication::arguments()));
}
