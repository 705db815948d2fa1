#include "ui/app/TerminalApp.h"
#include "ui/cli/CommandLine.h"

int main(int argc, char** argv) {
    if (CommandLine::Wants(argc, argv)) {
        return CommandLine::Run(argc, argv);
    }
    TerminalApp application(argc, argv);
    return application.InitInstance();
}
