#pragma once

// The program's string table.
namespace Strings {
constexpr const char* SocketsInitFailed = "Windows sockets initialization failed.";  // string 103
}  // namespace Strings
