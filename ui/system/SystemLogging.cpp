#include "ui/system/SystemLogging.h"

// Fatal only by default: the categories log warnings, which stay silent until
// a logging rule switches them on.
Q_LOGGING_CATEGORY(lcSocket, "wirelark.socket", QtFatalMsg)
Q_LOGGING_CATEGORY(lcSignals, "wirelark.signals", QtFatalMsg)
