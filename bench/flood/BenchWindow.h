#pragma once

#include <QString>

#include <memory>

class TerminalDialog;

// A real terminal window as the benchmarks measure it, shown on the
// offscreen platform, its settings in a file in configFolder with these
// Settings/Flags (and reply rules switched on, when asked), on a port the
// system picks: its stored port is one this function holds while the window
// opens, and port 0 is typed once that failed. Its socket is null when it
// could not listen.
std::unique_ptr<TerminalDialog> OpenBenchWindow(const QString& configFolder, int flags, bool replyRules);
