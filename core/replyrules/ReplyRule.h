#pragma once

#include "core/payload/ReplyMatch.h"
#include "core/payload/SavedDatagram.h"

#include <cstdint>
#include <string>

// One rule of the responder: a datagram that matches is answered with the
// reply, sent back to its sender, after the delay. A rule that answers once
// is spent after its first answer; a disabled one is kept but never tried.
struct ReplyRule {
    std::string name;
    ReplyMatch match = ReplyMatch::Contains({});
    // In a regular expression's rule $0 to $9 stand for the match's groups
    // and $$ for a '$' (PayloadTemplate, WithCaptures).
    SavedDatagram reply;
    std::uint32_t delayMs = 0;
    bool once = false;
    bool enabled = true;

    bool operator==(const ReplyRule&) const = default;
};
