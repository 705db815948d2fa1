#pragma once

#include "core/base/Ipv4Endpoint.h"
#include "core/payload/PayloadTemplate.h"
#include "ui/payload/ReplyMatcher.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The reply rules as a socket's reader thread answers by them: compiled on
// the event loop, then never changed, so that the reader uses one while the
// event loop makes the next, and takes the next whole. Every part is safe to
// use from the reader thread: the matchers match from any thread, the random
// source is the system's.
struct ReplyPlan {
    struct Rule {
        std::string name;
        ReplyMatcher matcher;
        PayloadTemplate reply;
        std::uint32_t delayMs = 0;
        bool once = false;
        bool enabled = true;
    };

    // Off, nothing is answered, and replies waiting for their delay are
    // dropped.
    bool active = false;
    // Counts one up at every switching on: a reader that sees another
    // session starts every rule afresh.
    std::uint32_t session = 0;
    std::shared_ptr<const std::vector<Rule>> rules;
    // This machine's addresses: a datagram from one of them, from the
    // socket's own port, is the socket's own and never answered.
    std::shared_ptr<const std::vector<Ipv4Address>> ownAddresses;
    RandomBytes random;
};
