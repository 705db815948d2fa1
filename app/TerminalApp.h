#pragma once

#include <functional>

class QApplication;

// The application: checks that the socket layer works, runs the terminal
// window and ends when it closes.
class TerminalApp {
public:
    TerminalApp(int& argc, char** argv);
    ~TerminalApp();

    // Runs the program; returns the process exit status.
    int InitInstance();

    // Whether an IPv4 datagram socket can be created and closed. Tests replace
    // the check, since a refusal cannot be provoked for real.
    using SocketLayerCheck = std::function<bool()>;
    static void SetSocketLayerCheck(SocketLayerCheck check);
    static bool SocketLayerAvailable();

private:
    QApplication* application_;
    bool ownsApplication_;
};
