/*
 * Wraps Q_INIT_RESOURCE in a global function, since the macro cannot be used inside a namespace.
 */
#include "resources/Resources.h"

#include <QtGlobal>

void InitWirelarkResources() {
    Q_INIT_RESOURCE(wirelark);
}
