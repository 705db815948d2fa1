#pragma once

#include "ui/cli/ExitStatus.h"

#include <QCoreApplication>
#include <QStringList>

// wirelark run: runs a datagram or a sequence of a saved list without a
// window, prints what arrives as listen does and each step's outcome on
// standard error, and ends with Success when every expect was met.
class RunCommand {
    Q_DECLARE_TR_FUNCTIONS(RunCommand)
public:
    static ExitStatus Run(const QStringList& arguments);
};
