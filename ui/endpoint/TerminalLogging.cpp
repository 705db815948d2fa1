#include "ui/endpoint/TerminalLogging.h"

// Fatal only by default: warnings stay silent until a logging rule switches
// them on.
Q_LOGGING_CATEGORY(lcTerminal, "wirelark.terminal", QtFatalMsg)
