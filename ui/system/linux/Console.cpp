/*
 * Both console calls have nothing to do on Linux.
 */
#include "ui/system/Console.h"

void Console::UseUtf8() {}

void Console::ReleaseIfOwn() {}
