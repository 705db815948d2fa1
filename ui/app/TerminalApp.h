#pragma once

#include "ui/terminal/TerminalServices.h"

#include <functional>

class QApplication;

// What the program needs from outside: the terminal window's services and
// whether the system lets it make a datagram socket at all.
struct AppServices {
    TerminalServices terminal;
    std::function<bool()> socketLayerAvailable;
};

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
    static int InitInstance(const AppServices& services);

    // The real message box, help, socket layer, discovery ports and settings.
    static AppServices RealServices();

private:
    QApplication* application_;
    bool ownsApplication_;
};
