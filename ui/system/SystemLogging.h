#pragma once

#include <QLoggingCategory>

#include <string>

// What the system refused where nobody is shown it. Silent unless switched
// on (QT_LOGGING_RULES="wirelark.*=true"), so that a command's standard error
// carries its own messages only.

// wirelark.socket: reads and sends the system refused.
Q_DECLARE_LOGGING_CATEGORY(lcSocket)
// wirelark.signals: how Ctrl+C and SIGTERM reach a command.
Q_DECLARE_LOGGING_CATEGORY(lcSignals)

// The system's words for the code a read failed with: an error number on
// Linux, a Winsock code on Windows. Each system's socket defines it.
std::string ReadErrorText(int code);
