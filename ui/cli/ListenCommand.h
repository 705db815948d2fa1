#pragma once

#include "ui/cli/ExitStatus.h"

#include <QCoreApplication>
#include <QStringList>

// wirelark listen: prints every datagram that arrives on a port, and records
// them to a capture when asked.
class ListenCommand {
    Q_DECLARE_TR_FUNCTIONS(ListenCommand)
public:
    // Parses the arguments, listens, and reports what it counted.
    static ExitStatus Run(const QStringList& arguments);
};
