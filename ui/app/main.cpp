/*
 * Chooses between the command line and the terminal window; the chosen side's result becomes the
 * exit status.
 */
#include "ui/app/TerminalApp.h"
#include "ui/cli/CommandLine.h"
#include "ui/system/Console.h"

int main(int argc, char** argv) {
    if (CommandLine::Wants(argc, argv)) {
        Console::UseUtf8();
        return CommandLine::Run(argc, argv);
    }
    Console::ReleaseIfOwn();
    TerminalApp application(argc, argv);
    return application.InitInstance();
}
