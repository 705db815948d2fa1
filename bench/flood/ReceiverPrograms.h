#pragma once

// The roles the benchmark starts itself in, each in a process of its own.

// Drops to the user (its groups, its group, its id, for good) and runs the
// command in its place.
int RunAs(const char* user, char** command);

// A bare recvfrom loop on a port the system picks, that asks for the queue
// the terminal asks for. Writes "ready PORT" first; answers each line of
// standard input with "counters RECEIVED 0"; ends with its input.
int RunBareLoop();

// A 10 ms timer in a process that does nothing else, as the window's runs:
// how late the machine alone makes it. Answers each line of standard input
// with "lateness MS", the longest it was late since the last asking; ends
// with its input.
int RunTicker();

// The terminal window, offscreen, in "Hex-Ascii with Packet Boundary" on a
// port the system picks, its pane live. Writes "ready PORT" once it listens,
// then answers commands, one a line, on standard input:
//   counters        "counters RECEIVED LOST", the socket's own counts
//   lateness        "lateness MS", the longest a 10 ms timer was late since
//                   the last asking
//   timer on|off    the 10 ms timer runs or not ("ok")
//   expect TEXT     watches the pane for TEXT ("ok")
//   seen            "seen NS", the monotonic clock when the pane first painted
//                   with TEXT in it, or "seen none"
//   ring            "ring BYTES" the receive path keeps beside the system's
//                   queue, or "ring none"
//   exact           "exact yes|no UPDATES LONGEST_MS": the pane shows exactly
//                   the history's text
int RunWindow(int argc, char** argv);
