#pragma once

#include <QLoggingCategory>

// wirelark.capture: every capture write that failed, also those nobody is
// shown (a recording closed with its window). Silent unless switched on
// (QT_LOGGING_RULES).
Q_DECLARE_LOGGING_CATEGORY(lcCapture)
