#pragma once

#include "core/base/Ipv4Endpoint.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// What a reply rule did about a request, told by the socket's reader thread,
// which answers as it reads. It rides on a Datagram: a sent reply's bytes,
// its destination (in sender) and the time it was sent (timeMicroseconds);
// the other outcomes carry no bytes, and sender is the peer that asked.
struct RuleReply {
    enum class Outcome : std::uint8_t {
        Sent,
        // Over the rule's rate, or more replies waiting than may wait, or no
        // room to record the reply.
        HeldBack,
        // The system refused to send it; error says why.
        Refused,
        // Still waiting for its delay when the socket stopped.
        Ended,
    };
    Outcome outcome = Outcome::Sent;
    // The rule's name, valid as long as the datagram's bytes.
    std::string_view rule;
    // The rules' switching on that this belongs to: counts start again at
    // every switching on.
    std::uint32_t session = 0;
    // How many replies this stands for (Ended counts a rule's at once).
    std::uint32_t count = 1;
    // The system's error number, for Refused.
    std::int32_t error = 0;
    // When the request arrived (its receive stamp) and its place among the
    // datagrams the socket handed on, from 1.
    std::int64_t requestTimeMicroseconds = 0;
    std::uint64_t request = 0;
};

// One datagram as the system handed it over. The bytes are valid only during
// the call that receives them.
struct Datagram {
    std::span<const std::uint8_t> bytes;
    Ipv4Endpoint sender;
    // The local address it was sent to and the interface it arrived by,
    // when the socket asked for them.
    std::optional<Ipv4Address> localAddress;
    int interfaceIndex = 0;
    // The system's count of datagrams this socket's queue dropped so far,
    // when the socket asked for it.
    std::optional<std::uint32_t> queueDrops;
    // When the system received it, in microseconds since the Unix epoch,
    // when the socket asked for it.
    std::optional<std::int64_t> timeMicroseconds;
    // Set when this is no received datagram but what a rule did.
    std::optional<RuleReply> reply = {};
};
