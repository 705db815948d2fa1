#pragma once

#include "core/replyrules/ReplyRateLimit.h"
#include "ui/replyrules/ReplyPlan.h"
#include "ui/system/DatagramAnswerer.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Answers by reply rules on a socket's reader thread: of the enabled rules,
// the first whose match the payload meets sends its reply to the sender, at
// once or when its delay, counted from the request's arrival, is due.
//
// It never answers the socket's own port on this machine, so that a reply to
// itself cannot start a loop; a rule sends at most ReplyRateLimit::
// MostPerSecond replies a second, and at most MostWaitingReplies wait for
// their delay; the others are held back. What it keeps (each rule's limit,
// its {seq}, whether a rule that answers once has, the replies waiting) is
// the reader's; the event loop only publishes the plan to answer by, which
// the reader takes whole at its next datagram or due reply.
class RuleAnswerer final : public DatagramAnswerer {
public:
    static constexpr std::size_t MostWaitingReplies = 100'000;

    // On the event loop.
    void Publish(std::shared_ptr<const ReplyPlan> plan);

    // On the reader thread.
    std::size_t Prepare(const Datagram& request, std::int64_t arrivedNanoseconds, Thread& thread) override;
    void Answer(std::uint64_t number, Thread& thread) override;
    void Forget() override { prepared_.reset(); }
    std::optional<std::int64_t> NextDue() override;
    void SendDue(Thread& thread) override;
    void End(Thread& thread) override;

private:
    struct RuleState {
        ReplyRateLimit limit;
        std::uint64_t sequence = 0;
        bool spent = false;
    };
    // A reply decided and not sent yet: prepared for a request, or waiting
    // for its delay.
    struct Reply {
        std::vector<std::uint8_t> bytes;
        Ipv4Endpoint to;
        std::string rule;
        std::uint32_t session = 0;
        std::int64_t requestTimeMicroseconds = 0;
        std::uint64_t request = 0;
    };
    struct Prepared {
        std::size_t rule = 0;
        std::int64_t due = 0;
        Reply reply;
    };

    // Takes the plan last published, when it is new.
    void Adopt();
    bool FromOwnSocket(const Ipv4Endpoint& sender, std::uint16_t localPort) const;
    // Sends the reply and notes what became of it.
    static void Deliver(const Reply& reply, Thread& thread);
    static Datagram NoteOf(const Reply& reply, RuleReply::Outcome outcome);

    std::mutex mutex_;
    std::shared_ptr<const ReplyPlan> published_;
    std::atomic<std::uint64_t> generation_{0};

    // The reader's.
    std::uint64_t seen_ = 0;
    std::shared_ptr<const ReplyPlan> plan_;
    std::vector<RuleState> states_;
    std::optional<Prepared> prepared_;
    // By when each may leave, on the reader's clock; those due together in
    // the order they were answered.
    std::multimap<std::int64_t, Reply> waiting_;
};
