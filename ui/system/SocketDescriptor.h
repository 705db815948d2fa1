#pragma once

#include <cstdint>

// A socket of the system's as the program holds it: a file descriptor on
// Linux, a SOCKET (an integer of a pointer's size) on Windows.
#ifdef _WIN32
using SocketDescriptor = std::uintptr_t;
#else
using SocketDescriptor = int;
#endif
