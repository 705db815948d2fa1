#pragma once

#include <QStringList>

// wirelark find: runs the Find dialog's search without the dialog and prints
// the modules that answered.
class FindCommand {
public:
    static int Run(const QStringList& arguments);
};
