#pragma once

#include "ui/dialogkit/Services.h"

class QApplication;

// The application: checks that the socket layer works, runs the terminal
// window and ends when it closes.
class TerminalApp {
public:
    TerminalApp(int& argc, char** argv);
    ~TerminalApp();

    TerminalApp(const TerminalApp&) = delete;
    TerminalApp& operator=(const TerminalApp&) = delete;

    // Runs the program with the real services; returns the exit status.
    int InitInstance();
    // Runs it with the given ones.
    static int InitInstance(const Services& services);

    // The real message box, help, socket layer, discovery ports and settings.
    static Services RealServices();

private:
    QApplication* application_;
    bool ownsApplication_;
};
