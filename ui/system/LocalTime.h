#pragma once

#include <cstdint>

// The local time zone's offset from UTC, in seconds, at a time given in
// microseconds since the Unix epoch: what the time lines of the history and
// the command line add to show local time.
std::int64_t UtcOffsetSeconds(std::int64_t microsecondsSinceEpoch);

// Now, in microseconds since the Unix epoch: the clock the system stamps
// received datagrams by, so that a send timed by it and its reply compare.
std::int64_t CurrentTimeMicroseconds();
