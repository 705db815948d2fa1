#pragma once

#include "core/base/Ipv4Endpoint.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// What the time line before a record says: when the datagram was received
// or sent, the time since the record before it, and, for a reply to a send of
// ours, how long after the send it arrived, or, for the answer a reply rule
// sent, how long after the request it went. The history shows it with "Show
// Times" on, the command line with --times:
//   14:03:07.123456  +3.210 ms  reply after 2.950 ms
//   14:03:07.123901  +0.045 ms  answered after 0.040 ms
// The time is local time of day to the microsecond; a time since the
// record before of a second or more is given in seconds. A datagram sent to
// a multicast group or the broadcast address says where it came in:
//   14:03:07.123456  +3.210 ms  to 239.1.2.3 on eth1
struct RecordTimes {
    // An interface's name is cut to this many bytes on the line (Linux's
    // names have 15 at most).
    static constexpr std::size_t LongestInterfaceName = 64;
    // Room enough for the longest line of any two 64-bit times: 15 for the
    // time, 25 for the longest time since, 41 for the longest answer time
    // (a line has a reply time or an answer time, never both), 88 for where
    // it came in ("  to ", 15 for the address, " on ", the name), 2 for CR
    // LF.
    static constexpr std::int32_t MostCharacters = 171;

    // Microseconds since the Unix epoch.
    std::int64_t timeMicroseconds = 0;
    std::optional<std::int64_t> sincePreviousMicroseconds;
    std::optional<std::int64_t> replyAfterMicroseconds;
    std::optional<std::int64_t> answeredAfterMicroseconds;
    // The group or broadcast address a received datagram was sent to, and
    // the interface it came in on (empty when the system did not say).
    std::optional<Ipv4Address> to = {};
    std::string interfaceName = {};

    // Keeps where a received datagram came in when it was sent to a group or
    // the broadcast address; a datagram sent to us alone says nothing more.
    void NoteArrival(Ipv4Address destination, std::string_view arrivedOn);

    // Writes the line, CR LF included, at out and gives how many characters
    // it wrote, at most MostCharacters. utcOffsetSeconds is the local time's
    // offset from UTC at that time.
    std::int32_t Render(char* out, std::int64_t utcOffsetSeconds) const;
    // How many characters Render writes: the same at any offset.
    std::int32_t Size() const;

    // "2.950": milliseconds to the microsecond, as the JSON lines give them.
    static std::string MillisecondsText(std::int64_t microseconds);
    // "reply after 2.950 ms"
    static std::string ReplyAfterText(std::int64_t microseconds);

    bool operator==(const RecordTimes&) const = default;
};
