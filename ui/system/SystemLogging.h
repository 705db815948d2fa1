#pragma once

#include <QLoggingCategory>

// What the system refused where nobody is shown it. Silent unless switched
// on (QT_LOGGING_RULES="wirelark.*=true"), so that a command's standard error
// carries its own messages only.

// wirelark.socket: reads and sends the system refused.
Q_DECLARE_LOGGING_CATEGORY(lcSocket)
// wirelark.signals: how Ctrl+C and SIGTERM reach a command.
Q_DECLARE_LOGGING_CATEGORY(lcSignals)
