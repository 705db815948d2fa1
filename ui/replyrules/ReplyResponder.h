#pragma once

#include "core/base/Datagram.h"
#include "core/replyrules/ReplyRules.h"
#include "ui/replyrules/ReplyPlan.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class DatagramAnswerer;
class RuleAnswerer;

// Answers datagrams by rules: of the enabled rules, the first whose match
// the payload meets sends its reply to the sender, after the rule's delay.
// The answering itself happens on the reader thread of each socket that is
// given answerer(), as the datagrams are read (RuleAnswerer); the responder
// gives it the rules to answer by, whole, and counts what it did, as the
// socket hands that on (Count), in the rules' names.
//
// A reply is never sent to the socket's own port on this machine; a rule
// sends at most ReplyRateLimit::MostPerSecond replies a second and counts
// the ones it held back; a reply that the system refuses is counted,
// reported and not tried again.
class ReplyResponder : public QObject {
    Q_OBJECT
public:
    struct RuleCounts {
        std::uint64_t answered = 0;
        std::uint64_t heldBack = 0;
        std::uint64_t refused = 0;
        // Waiting for their delay when the socket stopped.
        std::uint64_t notSent = 0;
        // A rule that answers once and has.
        bool spent = false;
    };

    explicit ReplyResponder(QObject* parent = nullptr);
    ~ReplyResponder() override;

    // The rules from now on. A rule keeps its counts when one of the same
    // name was there before. Why not, when a pattern is no regular
    // expression; the rules in use then stay.
    std::optional<QString> SetRules(const ReplyRules& rules);
    const ReplyRules& rules() const { return rules_; }

    // On: answers from now on, every count from 0 and every rule unspent.
    // Off: answers nothing; replies waiting for their delay are dropped.
    void SetActive(bool active);
    bool isActive() const { return active_; }

    // What answers by these rules on a socket's reader thread: for the
    // socket's options (DatagramSocket::Options::answerer). One socket at a
    // time answers with it.
    std::shared_ptr<DatagramAnswerer> answerer() const;
    // What the socket's reader thread did by the rules, as the socket hands
    // it on.
    void Count(const RuleReply& reply);

    // Since the responder was last switched on.
    std::uint64_t answered() const { return answered_; }
    std::uint64_t heldBack() const { return heldBack_; }
    std::uint64_t refused() const { return refused_; }
    std::uint64_t notSent() const { return notSent_; }
    // By rule, in the order of rules().
    const std::vector<RuleCounts>& ruleCounts() const { return counts_; }

signals:
    // The system refused the rule's reply.
    void refusedReply(const QString& rule, const QString& reason);

private:
    // Gives the reader the rules and the switch as they are now.
    void Publish();

    std::shared_ptr<RuleAnswerer> answerer_;
    ReplyRules rules_;
    std::shared_ptr<const std::vector<ReplyPlan::Rule>> compiled_;
    std::shared_ptr<const std::vector<Ipv4Address>> ownAddresses_;
    std::vector<RuleCounts> counts_;
    bool active_ = false;
    std::uint32_t session_ = 0;

    std::uint64_t answered_ = 0;
    std::uint64_t heldBack_ = 0;
    std::uint64_t refused_ = 0;
    std::uint64_t notSent_ = 0;
};
