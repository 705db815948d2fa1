#pragma once

#include "ui/cli/ExitStatus.h"

#include <QCoreApplication>
#include <QStringList>

// wirelark find: runs the Find dialog's search without the dialog and prints
// the modules that answered.
class FindCommand {
    Q_DECLARE_TR_FUNCTIONS(FindCommand)
public:
    // Parses the arguments, searches, and prints what answered.
    static ExitStatus Run(const QStringList& arguments);
};
