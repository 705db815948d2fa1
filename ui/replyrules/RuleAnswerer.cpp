/*
 * Picks the rule that answers a datagram, sends its reply at once or when its delay is over, and
 * notes what became of it. Publish hands over a plan under a lock; the answering side takes it up
 * in Adopt, so plan_, states_ and waiting_ need no lock there. For a datagram Prepare comes first
 * and tells how much room the note may need, then Answer commits to the reply. Delayed replies
 * wait by due time for NextDue and SendDue, and End tells of those that never went.
 */
#include "ui/replyrules/RuleAnswerer.h"

#include "core/base/DatagramRing.h"
#include "ui/system/LocalTime.h"

#include <algorithm>

namespace {

constexpr std::int64_t NanosecondsPerMicrosecond = 1'000;
constexpr std::int64_t NanosecondsPerMillisecond = 1'000'000;
// A reply that is due finds no room to be told in the ring: it tries again
// this much later, when the event loop has taken some.
constexpr std::int64_t RoomRetryNanoseconds = NanosecondsPerMillisecond;

}  // namespace

void RuleAnswerer::Publish(std::shared_ptr<const ReplyPlan> plan) {
    const std::lock_guard lock(mutex_);
    published_ = std::move(plan);
    // Raised while the lock is held, so that Adopt, reading both under the same lock, gets a plan
    // and the number that belongs to it.
    generation_.fetch_add(1, std::memory_order_release);
}

void RuleAnswerer::Adopt() {
    // The usual case, settled without the lock: no new plan since the last look.
    if (generation_.load(std::memory_order_acquire) == seen_) {
        return;
    }
    std::shared_ptr<const ReplyPlan> next;
    {
        const std::lock_guard lock(mutex_);
        next = published_;
        seen_ = generation_.load(std::memory_order_relaxed);
    }
    const std::size_t count = next && next->rules ? next->rules->size() : 0;
    std::vector<RuleState> states(count);
    // State is carried over only between two active plans of one session. The waiting replies then
    // stay too, even those of a rule that was just edited.
    const bool goesOn = plan_ && next && next->active && plan_->active && plan_->session == next->session;
    if (goesOn) {
        // The same rule, perhaps changed or moved, goes on where it was, its
        // limit included, so that an edit does not lift it.
        for (std::size_t index = 0; index < count; ++index) {
            const auto& rules = *plan_->rules;
            const auto same = std::find_if(rules.begin(), rules.end(), [&](const ReplyPlan::Rule& rule) {
                return rule.name == (*next->rules)[index].name;
            });
            if (same != rules.end()) {
                states[index] = states_[static_cast<std::size_t>(same - rules.begin())];
            }
        }
    } else {
        // Switched off, or on afresh: what waited is dropped.
        waiting_.clear();
    }
    // Replaced last, because the search above still needs the old plan's rules beside their old
    // states.
    plan_ = std::move(next);
    states_ = std::move(states);
}

// Replies leave from the local port, so a datagram from that port at a loopback or own address is
// taken as our own. Answering it could set the rules replying to themselves without end.
bool RuleAnswerer::FromOwnSocket(const Ipv4Endpoint& sender, std::uint16_t localPort) const {
    if (sender.port != localPort) {
        return false;
    }
    const auto& own = *plan_->ownAddresses;
    return sender.address.IsLoopback() || std::find(own.begin(), own.end(), sender.address) != own.end();
}

// The first enabled, unspent rule that matches wins. Nothing of its state changes here; Answer
// does that. The result is the room the note needs, or 0 when no rule answers.
std::size_t RuleAnswerer::Prepare(const Datagram& request, std::int64_t arrivedNanoseconds, Thread& thread) {
    prepared_.reset();
    // Answer does not adopt again, so the rule index in prepared_ holds for this plan. NextDue and
    // SendDue do adopt and must not come between the two.
    Adopt();
    if (!plan_ || !plan_->active || !plan_->rules || FromOwnSocket(request.sender, thread.localPort())) {
        return 0;
    }
    const auto& rules = *plan_->rules;
    for (std::size_t index = 0; index < rules.size(); ++index) {
        const ReplyPlan::Rule& rule = rules[index];
        if (!rule.enabled || states_[index].spent) {
            continue;
        }
        // Only the groups the reply uses are worked out.
        auto captures = rule.matcher.Match(request.bytes, rule.reply.HighestCapture());
        if (!captures) {
            continue;
        }
        SendContext context;
        // The number this reply would have, the first being 1. It is stored in Answer, so a reply
        // held back there uses up none.
        context.sequence = states_[index].sequence + 1;
        context.random = plan_->random;
        context.captures = std::move(*captures);
        // Due from the arrival, not from now: a delay of 250 ms adds 250,000,000 ns to the arrival
        // time.
        prepared_ = Prepared{index, arrivedNanoseconds + std::int64_t{rule.delayMs} * NanosecondsPerMillisecond,
                             Reply{rule.reply.Evaluate(context), request.sender, rule.name, plan_->session,
                                   request.timeMicroseconds.value_or(CurrentTimeMicroseconds()), 0}};
        // A reply sent at once is told with its bytes; a held back one, or
        // one that waits, needs less now.
        Datagram note = NoteOf(prepared_->reply, RuleReply::Outcome::Sent);
        if (rule.delayMs > 0) {
            note.bytes = {};
        }
        return DatagramRing::EntrySize(note);
    }
    return 0;
}

void RuleAnswerer::Answer(std::uint64_t number, Thread& thread) {
    if (!prepared_) {
        return;
    }
    Prepared prepared = std::move(*prepared_);
    prepared_.reset();
    prepared.reply.request = number;
    const ReplyPlan::Rule& rule = (*plan_->rules)[prepared.rule];
    RuleState& state = states_[prepared.rule];
    // The limit is asked first, so a delayed reply that finds the waiting list full has already
    // been through it. Either way the rule is not spent.
    if (!state.limit.Allow(thread.NowNanoseconds() / NanosecondsPerMicrosecond) ||
        (rule.delayMs > 0 && waiting_.size() >= MostWaitingReplies)) {
        thread.Note(NoteOf(prepared.reply, RuleReply::Outcome::HeldBack));
        return;
    }
    // Spent when the reply is taken on, not when it is sent: a "once" rule with a delay cannot
    // queue a second reply meanwhile, and a failed send does not bring it back.
    state.spent = rule.once;
    ++state.sequence;
    if (rule.delayMs == 0) {
        Deliver(prepared.reply, thread);
        return;
    }
    waiting_.emplace(prepared.due, std::move(prepared.reply));
}

std::optional<std::int64_t> RuleAnswerer::NextDue() {
    Adopt();
    if (waiting_.empty()) {
        return std::nullopt;
    }
    return waiting_.begin()->first;
}

void RuleAnswerer::SendDue(Thread& thread) {
    Adopt();
    const std::int64_t now = thread.NowNanoseconds();
    while (!waiting_.empty() && waiting_.begin()->first <= now) {
        // Taken out as a node, so that its due time can be changed and the reply put back without
        // copying it.
        auto first = waiting_.extract(waiting_.begin());
        const Reply& reply = first.mapped();
        if (!thread.Fits(NoteOf(reply, RuleReply::Outcome::Sent))) {
            // Sent, it could not be shown: held back, when that can be told.
            if (thread.Fits(NoteOf(reply, RuleReply::Outcome::HeldBack))) {
                thread.Note(NoteOf(reply, RuleReply::Outcome::HeldBack));
            } else {
                first.key() = now + RoomRetryNanoseconds;
                waiting_.insert(std::move(first));
                // Stops here: with no room even for the short note, the next due reply would fare
                // no better.
                return;
            }
            continue;
        }
        Deliver(reply, thread);
    }
}

void RuleAnswerer::End(Thread& thread) {
    prepared_.reset();
    // One note a rule, in the order its first reply would have gone.
    std::vector<std::pair<const Reply*, std::uint32_t>> ended;
    // ended points into waiting_, which is therefore cleared only after the notes are made. Three
    // waiting replies of one rule and session give one note with a count of 3.
    for (const auto& entry : waiting_) {
        const Reply& reply = entry.second;
        const auto same = std::find_if(ended.begin(), ended.end(), [&](const auto& one) {
            return one.first->rule == reply.rule && one.first->session == reply.session;
        });
        if (same == ended.end()) {
            ended.emplace_back(&reply, 1);
        } else {
            ++same->second;
        }
    }
    for (const auto& [reply, count] : ended) {
        Datagram note = NoteOf(*reply, RuleReply::Outcome::Ended);
        note.reply->count = count;
        thread.Note(note);
    }
    waiting_.clear();
}

// Noted after the send, so that the note can carry the time of sending, or the error in place of
// the bytes.
void RuleAnswerer::Deliver(const Reply& reply, Thread& thread) {
    const SentDatagram sent = thread.Send(reply.bytes, reply.to);
    Datagram note = NoteOf(reply, sent.error == 0 ? RuleReply::Outcome::Sent : RuleReply::Outcome::Refused);
    if (sent.error == 0) {
        note.timeMicroseconds = sent.timeMicroseconds;
    } else {
        note.bytes = {};
        note.reply->error = sent.error;
    }
    thread.Note(note);
}

// The note's sender is where the reply goes, not who sent it. Bytes go in for Sent alone, so a
// HeldBack note can fit where a Sent one does not.
Datagram RuleAnswerer::NoteOf(const Reply& reply, RuleReply::Outcome outcome) {
    Datagram note;
    if (outcome == RuleReply::Outcome::Sent) {
        note.bytes = reply.bytes;
    }
    note.sender = reply.to;
    note.reply = RuleReply{outcome, reply.rule, reply.session, 1, 0, reply.requestTimeMicroseconds, reply.request};
    return note;
}
