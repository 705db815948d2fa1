#pragma once

// Has the calling thread give way to the program's other threads when they
// want the same core, as any thread may without privileges: for the thread
// that prints what a socket's reader thread reads, so that on a busy machine
// the reader empties the system's small receive queue first and the ring
// holds what waits to be printed.
void LowerThisThreadsPriority();
