#pragma once

#include "ui/cli/ExitStatus.h"

#include <QCoreApplication>
#include <QStringList>

// wirelark send: sends datagrams of text, escaped text or hex bytes, and
// prints what comes back for a while when asked.
class SendCommand {
    Q_DECLARE_TR_FUNCTIONS(SendCommand)
public:
    // Parses the arguments, sends, and reports whether everything went out.
    static ExitStatus Run(const QStringList& arguments);
};
