#include "ui/capture/CaptureLogging.h"

// Fatal only by default: warnings stay silent until a logging rule switches
// them on.
Q_LOGGING_CATEGORY(lcCapture, "wirelark.capture", QtFatalMsg)
