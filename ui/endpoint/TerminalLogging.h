#pragma once

#include <QLoggingCategory>

// wirelark.terminal: what the terminal's socket was refused beyond what the
// window shows. Silent unless switched on (QT_LOGGING_RULES).
Q_DECLARE_LOGGING_CATEGORY(lcTerminal)
