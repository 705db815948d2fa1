/*
 * Builds the application and returns InitInstance's result as exit status.
 */
#include "app/TerminalApp.h"

int main(int argc, char** argv) {
    TerminalApp application(argc, argv);
    return application.InitInstance();
}
