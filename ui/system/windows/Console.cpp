#include "ui/system/Console.h"

#include <windows.h>

void Console::UseUtf8() {
    ::SetConsoleOutputCP(CP_UTF8);
}

void Console::ReleaseIfOwn() {
    DWORD processes[2]{};
    // Only this process on it: the system made the console when it started
    // the program.
    if (::GetConsoleProcessList(processes, 2) == 1) {
        ::FreeConsole();
    }
}
