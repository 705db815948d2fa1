/*
 * Builds the one-line time text of a record: the time of day, then the signed gap to the record
 * before, a reply or answer time, and where a group or broadcast datagram came in. Each small
 * writer takes the output position and returns the one behind its last character, so calls nest
 * and no terminating zero is written. None of them checks the room, so the caller's buffer must
 * hold the longest line. NoteArrival fills the arrival fields that Render reads later.
 */
#include "core/packetlog/RecordTimes.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace {

constexpr std::int64_t MicrosecondsPerMillisecond = 1'000;
constexpr std::int64_t MicrosecondsPerSecond = 1'000'000;
constexpr std::int64_t SecondsPerDay = 86'400;
constexpr std::string_view Separator = "  ";
constexpr std::string_view ReplyAfter = "reply after ";
constexpr std::string_view AnsweredAfter = "answered after ";
constexpr std::string_view SentTo = "to ";
constexpr std::string_view On = " on ";

char* Write(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// value with at least width digits, leading zeros.
char* WriteDigits(char* out, std::uint64_t value, int width) {
    // The largest 64-bit value has 20 digits, so to_chars cannot run out of room here.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    const auto count = static_cast<int>(end - digits);
    // Only missing digits are padded: 50 at width 3 gives "050", while a value wider than width is
    // written whole.
    for (int pad = count; pad < width; ++pad) {
        *out++ = '0';
    }
    return Write(out, std::string_view(digits, static_cast<std::size_t>(count)));
}

// A magnitude as whole units and a fraction of fractionDigits digits.
char* WriteFixed(char* out, std::uint64_t value, std::uint64_t unit, int fractionDigits) {
    // unit must be ten to the power of fractionDigits, or the padded remainder misstates the
    // fraction: 2950 with unit 1000 and 3 digits gives "2.950".
    out = WriteDigits(out, value / unit, 1);
    *out++ = '.';
    return WriteDigits(out, value % unit, fractionDigits);
}

// Negates in unsigned arithmetic, because the lowest 64-bit value has no positive counterpart in
// the signed type.
std::uint64_t Magnitude(std::int64_t value) {
    return value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
}

char* WriteMilliseconds(char* out, std::int64_t microseconds) {
    // The sign goes out apart from the digits: -40 has 0 whole milliseconds and would lose it,
    // where this gives "-0.040".
    if (microseconds < 0) {
        *out++ = '-';
    }
    return WriteFixed(out, Magnitude(microseconds), MicrosecondsPerMillisecond, 3);
}

// "reply after 2.950 ms", "answered after 0.040 ms"
char* WriteAfter(char* out, std::string_view what, std::int64_t microseconds) {
    out = Write(out, what);
    return Write(WriteMilliseconds(out, microseconds), " ms");
}

char* WriteTimeOfDay(char* out, std::int64_t microseconds, std::int64_t utcOffsetSeconds) {
    constexpr std::int64_t Day = SecondsPerDay * MicrosecondsPerSecond;
    // Each part is taken within a day before they are added, so that no time
    // a datagram can carry overflows. Before the epoch the remainder is
    // negative; the time of day is not.
    const std::int64_t local = microseconds % Day + utcOffsetSeconds % SecondsPerDay * MicrosecondsPerSecond;
    // local lies between minus two days and two days. The first remainder brings it within one
    // day, and adding a day before the second makes it non-negative: -1 at offset 0 becomes
    // 23:59:59.999999.
    const std::int64_t ofDay = ((local % Day) + Day) % Day;
    const std::int64_t seconds = ofDay / MicrosecondsPerSecond;
    out = WriteDigits(out, static_cast<std::uint64_t>(seconds / 3600), 2);
    *out++ = ':';
    out = WriteDigits(out, static_cast<std::uint64_t>(seconds / 60 % 60), 2);
    *out++ = ':';
    out = WriteDigits(out, static_cast<std::uint64_t>(seconds % 60), 2);
    *out++ = '.';
    return WriteDigits(out, static_cast<std::uint64_t>(ofDay % MicrosecondsPerSecond), 6);
}

// The name cut to LongestInterfaceName bytes, at the start of a UTF-8
// character.
std::string_view ShownInterfaceName(std::string_view name) {
    if (name.size() <= RecordTimes::LongestInterfaceName) {
        return name;
    }
    std::size_t size = RecordTimes::LongestInterfaceName;
    // name[size] is the first byte left out. While it is a continuation byte the cut falls inside
    // a character and moves back: a three-byte character at bytes 63 to 65 is dropped whole,
    // leaving 63 bytes.
    while (size > 0 && (static_cast<unsigned char>(name[size]) & 0xC0) == 0x80) {
        --size;
    }
    return name.substr(0, size);
}

}  // namespace

void RecordTimes::NoteArrival(Ipv4Address destination, std::string_view arrivedOn) {
    if (!destination.IsMulticast() && destination != Ipv4Address::Broadcast()) {
        return;
    }
    to = destination;
    interfaceName = std::string(ShownInterfaceName(arrivedOn));
}

std::int32_t RecordTimes::Render(char* out, std::int64_t utcOffsetSeconds) const {
    char* const start = out;
    out = WriteTimeOfDay(out, timeMicroseconds, utcOffsetSeconds);
    if (sincePreviousMicroseconds) {
        const std::int64_t since = *sincePreviousMicroseconds;
        out = Write(out, Separator);
        *out++ = since < 0 ? '-' : '+';
        // 3210 is shown as "+3.210 ms", 1500000 as "+1.500000 s". The sign is already out, so only
        // the magnitude is written.
        if (Magnitude(since) < MicrosecondsPerSecond) {
            out = Write(WriteFixed(out, Magnitude(since), MicrosecondsPerMillisecond, 3), " ms");
        } else {
            out = Write(WriteFixed(out, Magnitude(since), MicrosecondsPerSecond, 6), " s");
        }
    }
    if (replyAfterMicroseconds) {
        out = WriteAfter(Write(out, Separator), ReplyAfter, *replyAfterMicroseconds);
    } else if (answeredAfterMicroseconds) {
        out = WriteAfter(Write(out, Separator), AnsweredAfter, *answeredAfterMicroseconds);
    }
    if (to) {
        // The dotted form fits the string's own room: no allocation.
        out = Write(Write(Write(out, Separator), SentTo), to->ToDotted());
        if (!interfaceName.empty()) {
            // Cut again, since the field is public and can be set without NoteArrival; a longer
            // name would break the MostCharacters bound.
            out = Write(Write(out, On), ShownInterfaceName(interfaceName));
        }
    }
    out = Write(out, "\r\n");
    return static_cast<std::int32_t>(out - start);
}

// Renders into a scratch line and keeps only the count. Offset 0 will do, as the time of day takes
// 15 characters at any offset.
std::int32_t RecordTimes::Size() const {
    char line[MostCharacters];
    return Render(line, 0);
}

std::string RecordTimes::MillisecondsText(std::int64_t microseconds) {
    // At most 21 characters are used: a sign, 16 digits, the dot and three more digits.
    char text[32];
    return std::string(text, WriteMilliseconds(text, microseconds));
}

std::string RecordTimes::ReplyAfterText(std::int64_t microseconds) {
    char text[64];
    return std::string(text, WriteAfter(text, ReplyAfter, microseconds));
}
