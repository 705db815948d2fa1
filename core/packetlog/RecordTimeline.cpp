#include "core/packetlog/RecordTimeline.h"

RecordTimes RecordTimeline::Add(Direction direction, const Ipv4Endpoint& peer, std::int64_t timeMicroseconds) {
    RecordTimes times;
    times.timeMicroseconds = timeMicroseconds;
    if (previous_) {
        times.sincePreviousMicroseconds = timeMicroseconds - *previous_;
    }
    previous_ = timeMicroseconds;
    if (direction == Tx) {
        lastSend_ = Send{peer, timeMicroseconds};
        return times;
    }
    if (lastSend_ && lastSend_->to == peer) {
        // A clock set back between the two is no reply time.
        const std::int64_t after = timeMicroseconds - lastSend_->timeMicroseconds;
        if (after >= 0 && after <= ReplyWindowMicroseconds) {
            times.replyAfterMicroseconds = after;
        }
    }
    return times;
}
