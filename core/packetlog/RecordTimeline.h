#pragma once

#include "core/base/Ipv4Endpoint.h"
#include "core/packetlog/PacketRecord.h"
#include "core/packetlog/RecordTimes.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>

// Follows the records as they come, to say of each the time since the one
// before it and whether it is a reply: a received datagram from an address
// and port that we sent to, paired with the latest send there whose time
// precedes its own, within ReplyWindowMicroseconds of that send. The pairing
// goes by the records' times, not by the order in which they come: a reply
// that is taken in after a later send still answers the send before it, and
// each reply of a burst answers its own send.
//
// A sent record that a reply rule sent (RecordStamp::requestTimeMicroseconds)
// answers the peer: it says how long after the request it went, and opens no
// reply window, so the peer's next datagram is no reply to it.
class RecordTimeline {
public:
    static constexpr std::int64_t ReplyWindowMicroseconds = 10'000'000;
    // Sends kept for each destination, so that a reply taken in late still
    // finds its own: two seconds of a repeat every millisecond.
    static constexpr std::size_t MostSendsPerDestination = 2048;
    // Destinations kept; beyond them the one sent to longest ago is
    // forgotten.
    static constexpr std::size_t MostDestinations = 64;

    // The times of a record that comes now. requestTimeMicroseconds only for
    // a rule's answer.
    RecordTimes Add(Direction direction, const Ipv4Endpoint& peer, std::int64_t timeMicroseconds,
                    std::optional<std::int64_t> requestTimeMicroseconds = std::nullopt);
    RecordTimes Add(const PacketRecord& record) {
        RecordTimes times = Add(record.direction(), record.peer(), record.stamp().timeMicroseconds,
                                record.stamp().requestTimeMicroseconds);
        if (record.direction() != Tx) {
            times.NoteArrival(record.stamp().local.address, record.stamp().interfaceName);
        }
        return times;
    }
    // Forgets every record so far.
    void Reset() { *this = RecordTimeline(); }

private:
    // The address in the high bits, the port in the low ones.
    using DestinationKey = std::uint64_t;
    // Times of the sends to one destination, oldest first.
    using SendTimes = std::deque<std::int64_t>;

    void NoteSend(const Ipv4Endpoint& to, std::int64_t timeMicroseconds);
    // The latest send to peer before timeMicroseconds.
    std::optional<std::int64_t> SendBefore(const Ipv4Endpoint& peer, std::int64_t timeMicroseconds) const;
    void ForgetDestinationsBeyondTheLimit();

    std::optional<std::int64_t> previous_;
    std::map<DestinationKey, SendTimes> sends_;
};
