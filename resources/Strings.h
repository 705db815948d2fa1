#pragma once

#include <QtGlobal>

// The program's string table.
namespace Strings {
constexpr const char* SocketsInitFailed =
    QT_TRANSLATE_NOOP("Strings", "Windows sockets initialization failed.");  // string 103
}  // namespace Strings
