#pragma once

// The console the program was started from. On Linux a terminal takes the
// locale's bytes as they are and belongs to whoever opened it, so both do
// nothing there.
class Console {
public:
    // Shows what the commands write (UTF-8, the program's 8-bit encoding) as
    // UTF-8.
    static void UseUtf8();
    // Closes the console when the system opened it for this program alone,
    // as it does for a console program started from the desktop: the window
    // has no use for it. A console shared with the shell that started the
    // program stays.
    static void ReleaseIfOwn();
};
