#pragma once

#include "core/base/Ipv4Endpoint.h"
#include "core/payload/PayloadTemplate.h"
#include "core/replyrules/ReplyRateLimit.h"
#include "core/replyrules/ReplyRules.h"
#include "ui/payload/ReplyMatcher.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

// Answers datagrams by rules: of the enabled rules, the first whose match
// the payload meets sends its reply to the sender, after the rule's delay.
// It owns no socket: its owner gives it a function that sends from the
// socket the datagrams arrived on (and records and counts the reply as any
// other send), and hands it every datagram that arrives there.
//
// It never answers the owner's own socket, so that a reply to itself cannot
// start a loop; a rule sends at most ReplyRateLimit::MostPerSecond replies a
// second and counts the ones it held back; a reply that the system refuses
// is counted, reported and not tried again. A delay is timed precisely and
// holds up no other reply.
class ReplyResponder : public QObject {
    Q_OBJECT
public:
    // Replies that may wait for their delay at once; beyond them a reply is
    // held back, so that a flood against a long delay cannot fill memory.
    static constexpr std::size_t MostWaitingReplies = 100'000;

    struct Reply {
        QByteArray bytes;
        Ipv4Endpoint to;
        // The rule's name.
        QString rule;
    };
    // Sends one reply; nothing when it went out, else why not.
    using Send = std::function<std::optional<QString>(const Reply& reply)>;
    // Whether an address is one of this machine's.
    using OwnAddressCheck = std::function<bool(const Ipv4Address& address)>;

    struct RuleCounts {
        std::uint64_t answered = 0;
        std::uint64_t heldBack = 0;
        std::uint64_t refused = 0;
        // A rule that answers once and has.
        bool spent = false;
    };

    explicit ReplyResponder(Send send, QObject* parent = nullptr);

    // The rules from now on. A rule keeps its counts when one of the same
    // name was there before. Why not, when a pattern is no regular
    // expression; the rules in use then stay.
    std::optional<QString> SetRules(const ReplyRules& rules);
    const ReplyRules& rules() const { return rules_; }

    // On: answers from now on, every count from 0 and every rule unspent.
    // Off: answers nothing; replies waiting for their delay are dropped.
    void SetActive(bool active);
    bool isActive() const { return active_; }

    // The port of the owner's socket: a datagram from it, on one of this
    // machine's addresses, is never answered.
    void SetOwnPort(std::uint16_t port);
    // Which addresses are this machine's; the loopback network and the
    // interfaces' addresses when not set.
    void SetOwnAddressCheck(OwnAddressCheck check) { isOwnAddress_ = std::move(check); }
    // What {rand:N} is filled from; the system's random source by default.
    void SetRandomSource(RandomBytes random) { random_ = std::move(random); }
    // Nanoseconds of a clock that never goes back, which the rate limit
    // counts by; a monotonic clock of the system's by default. Delays are
    // timed by it too.
    using Clock = std::function<std::int64_t()>;
    void SetClock(Clock clock) { clock_ = std::move(clock); }

    // A datagram that arrived on the owner's socket.
    void Receive(std::span<const std::uint8_t> payload, const Ipv4Endpoint& sender);

    // Since the responder was last switched on.
    std::uint64_t answered() const { return answered_; }
    std::uint64_t heldBack() const { return heldBack_; }
    std::uint64_t refused() const { return refused_; }
    // Replies waiting for their delay.
    std::size_t waiting() const { return waiting_.size(); }
    // By rule, in the order of rules().
    const std::vector<RuleCounts>& ruleCounts() const { return counts_; }

signals:
    // The system refused the rule's reply.
    void refusedReply(const QString& rule, const QString& reason);
    // The last reply that waited for its delay has gone.
    void noneWaiting();

private:
    struct Compiled {
        ReplyMatcher matcher;
        PayloadTemplate reply;
        ReplyRateLimit limit;
        std::uint64_t sequence = 0;
    };

    bool FromOwnSocket(const Ipv4Endpoint& sender) const;
    // Answers with rule index, the match's captures given.
    void Answer(std::size_t index, const ReplyMatcher::Captures& captures, const Ipv4Endpoint& sender);
    void Deliver(const Reply& reply);
    void OnTimer();
    void ArmTimer();
    std::int64_t NowNanoseconds() const { return clock_(); }

    Send send_;
    RandomBytes random_;
    OwnAddressCheck isOwnAddress_;
    ReplyRules rules_;
    std::vector<Compiled> compiled_;
    std::vector<RuleCounts> counts_;
    bool active_ = false;
    std::optional<std::uint16_t> ownPort_;

    QElapsedTimer elapsed_;
    Clock clock_;
    QTimer timer_;
    // By when each may leave, in nanoseconds of the clock.
    std::multimap<std::int64_t, Reply> waiting_;

    std::uint64_t answered_ = 0;
    std::uint64_t heldBack_ = 0;
    std::uint64_t refused_ = 0;
};
