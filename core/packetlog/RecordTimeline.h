#pragma once

#include "core/base/Ipv4Endpoint.h"
#include "core/packetlog/PacketRecord.h"
#include "core/packetlog/RecordTimes.h"

#include <cstdint>
#include <optional>

// Follows the records as they come, to say of each the time since the one
// before it and whether it is a reply: a received datagram from the address
// and port the last datagram was sent to, within ReplyWindowMicroseconds of
// that send.
class RecordTimeline {
public:
    static constexpr std::int64_t ReplyWindowMicroseconds = 10'000'000;

    // The times of a record that comes now.
    RecordTimes Add(Direction direction, const Ipv4Endpoint& peer, std::int64_t timeMicroseconds);
    RecordTimes Add(const PacketRecord& record) {
        return Add(record.direction(), record.peer(), record.stamp().timeMicroseconds);
    }
    // Forgets every record so far.
    void Reset() { *this = RecordTimeline(); }

private:
    struct Send {
        Ipv4Endpoint to;
        std::int64_t timeMicroseconds = 0;
    };

    std::optional<std::int64_t> previous_;
    std::optional<Send> lastSend_;
};
