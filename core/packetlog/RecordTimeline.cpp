#include "core/packetlog/RecordTimeline.h"

#include <algorithm>

namespace {

std::uint64_t KeyOf(const Ipv4Endpoint& endpoint) {
    return std::uint64_t{endpoint.address.ToHostOrder()} << 16 | endpoint.port;
}

// Whether later comes at most the reply window after earlier; the difference
// is taken without overflow, whatever the two times.
bool WithinTheWindow(std::int64_t earlier, std::int64_t later) {
    return earlier <= later && static_cast<std::uint64_t>(later) - static_cast<std::uint64_t>(earlier) <=
                                   static_cast<std::uint64_t>(RecordTimeline::ReplyWindowMicroseconds);
}

}  // namespace

RecordTimes RecordTimeline::Add(Direction direction, const Ipv4Endpoint& peer, std::int64_t timeMicroseconds,
                                std::optional<std::int64_t> requestTimeMicroseconds) {
    RecordTimes times;
    times.timeMicroseconds = timeMicroseconds;
    if (previous_) {
        times.sincePreviousMicroseconds = timeMicroseconds - *previous_;
    }
    previous_ = timeMicroseconds;
    if (direction == Tx) {
        if (requestTimeMicroseconds) {
            times.answeredAfterMicroseconds = timeMicroseconds - *requestTimeMicroseconds;
        } else {
            NoteSend(peer, timeMicroseconds);
        }
        return times;
    }
    if (const auto sent = SendBefore(peer, timeMicroseconds); sent && WithinTheWindow(*sent, timeMicroseconds)) {
        times.replyAfterMicroseconds = timeMicroseconds - *sent;
    }
    return times;
}

void RecordTimeline::NoteSend(const Ipv4Endpoint& to, std::int64_t timeMicroseconds) {
    SendTimes& sends = sends_[KeyOf(to)];
    // Sends come in time order but for a clock set back: each goes where its
    // time puts it, so that the search by time holds.
    sends.insert(std::upper_bound(sends.begin(), sends.end(), timeMicroseconds), timeMicroseconds);
    const std::int64_t newest = sends.back();
    while (sends.size() > MostSendsPerDestination || !WithinTheWindow(sends.front(), newest)) {
        sends.pop_front();
    }
    ForgetDestinationsBeyondTheLimit();
}

std::optional<std::int64_t> RecordTimeline::SendBefore(const Ipv4Endpoint& peer, std::int64_t timeMicroseconds) const {
    const auto found = sends_.find(KeyOf(peer));
    if (found == sends_.end()) {
        return std::nullopt;
    }
    // A send's time is read just before it leaves: a datagram stamped in
    // that same microsecond came before it.
    const SendTimes& sends = found->second;
    const auto notBefore = std::lower_bound(sends.begin(), sends.end(), timeMicroseconds);
    if (notBefore == sends.begin()) {
        return std::nullopt;
    }
    return *std::prev(notBefore);
}

void RecordTimeline::ForgetDestinationsBeyondTheLimit() {
    if (sends_.size() <= MostDestinations) {
        return;
    }
    const auto stalest = std::min_element(sends_.begin(), sends_.end(), [](const auto& one, const auto& other) {
        return one.second.back() < other.second.back();
    });
    sends_.erase(stalest);
}
