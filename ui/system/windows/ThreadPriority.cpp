/*
 * Puts the calling thread, and no other, just below normal priority.
 */
#include "ui/system/ThreadPriority.h"

#include <windows.h>

void LowerThisThreadsPriority() {
    ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
}
