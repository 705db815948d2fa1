/*
 * Turns reply rules into plans that a socket's reader thread can answer by, and sums up what that
 * thread reports back. SetRules and SetActive change the members and then call Publish, which
 * wraps them in a new plan for the answerer. Results come the other way through Count, which adds
 * them to the totals and to the entry of counts_ at the rule's own index, so counts_ has to stay
 * in step with rules_. The session number joins both directions: it goes out with the plan and
 * comes back with the result.
 */
#include "ui/replyrules/ReplyResponder.h"

#include "ui/replyrules/RuleAnswerer.h"
#include "ui/system/DatagramSocket.h"
#include "ui/system/NetworkInterfaces.h"
#include "ui/system/SystemRandom.h"

#include <QCoreApplication>

#include <algorithm>

ReplyResponder::ReplyResponder(QObject* parent)
    : QObject(parent),
      answerer_(std::make_shared<RuleAnswerer>()),
      compiled_(std::make_shared<const std::vector<ReplyPlan::Rule>>()),
      // The machine's addresses are read once: the check runs for every
      // datagram.
      ownAddresses_(std::make_shared<const std::vector<Ipv4Address>>(LocalIpv4Addresses())) {
    // Gives the answerer a plan, switched off and without rules, before a socket can ask for it.
    Publish();
}

ReplyResponder::~ReplyResponder() = default;

std::shared_ptr<DatagramAnswerer> ReplyResponder::answerer() const {
    return answerer_;
}

std::optional<QString> ReplyResponder::SetRules(const ReplyRules& rules) {
    // Both lists are built aside, so a pattern refused halfway leaves the rules, the plan and the
    // counts in use as they were.
    std::vector<ReplyPlan::Rule> compiled;
    std::vector<RuleCounts> counts;
    for (const ReplyRule& rule : rules.rules()) {
        auto matcher = ReplyMatcher::Create(rule.match);
        if (const auto* error = std::get_if<ByteFormError>(&matcher)) {
            return QCoreApplication::translate("ReplyResponder", "rule '%1': %2")
                .arg(QString::fromStdString(rule.name), QString::fromStdString(error->message));
        }
        compiled.push_back(ReplyPlan::Rule{rule.name, std::get<ReplyMatcher>(std::move(matcher)),
                                           ReplyRules::ParseReply(rule).payload, rule.delayMs, rule.once,
                                           rule.enabled});
        // The same rule, perhaps changed or moved, keeps its counts.
        const auto& old = rules_.rules();
        // With old rules A and B that answered 3 and 5 times, a new list B, C gets 5 and 0. A
        // renamed rule starts from 0.
        const auto same =
            std::find_if(old.begin(), old.end(), [&](const ReplyRule& was) { return was.name == rule.name; });
        counts.push_back(same == old.end() ? RuleCounts() : counts_[static_cast<std::size_t>(same - old.begin())]);
    }
    rules_ = rules;
    // A new vector, not a change to the old one: plans already handed out share that one, and the
    // reader may be going through it.
    compiled_ = std::make_shared<const std::vector<ReplyPlan::Rule>>(std::move(compiled));
    counts_ = std::move(counts);
    Publish();
    return std::nullopt;
}

void ReplyResponder::SetActive(bool active) {
    // Without this, switching on twice would open another session and clear the counts.
    if (active == active_) {
        return;
    }
    active_ = active;
    if (active) {
        // Only switching on changes the number. Results that arrive after switching off still
        // match it and are counted.
        ++session_;
        answered_ = heldBack_ = refused_ = notSent_ = 0;
        std::fill(counts_.begin(), counts_.end(), RuleCounts());
    }
    Publish();
}

void ReplyResponder::Publish() {
    auto plan = std::make_shared<ReplyPlan>();
    plan->active = active_;
    plan->session = session_;
    plan->rules = compiled_;
    plan->ownAddresses = ownAddresses_;
    plan->random = SystemRandom();
    answerer_->Publish(std::move(plan));
}

void ReplyResponder::Count(const RuleReply& reply) {
    // What a switching on before this one did is not counted again.
    if (reply.session != session_) {
        return;
    }
    const auto& rules = rules_.rules();
    const auto rule =
        std::find_if(rules.begin(), rules.end(), [&](const ReplyRule& one) { return one.name == reply.rule; });
    // A rule removed meanwhile is counted in the totals only.
    RuleCounts* counts = rule == rules.end() ? nullptr : &counts_[static_cast<std::size_t>(rule - rules.begin())];
    // Takes the additions for a rule no longer in the list, so the cases below need no check for
    // null.
    RuleCounts unnamed;
    RuleCounts& byRule = counts != nullptr ? *counts : unnamed;
    switch (reply.outcome) {
    case RuleReply::Outcome::Sent:
        answered_ += reply.count;
        byRule.answered += reply.count;
        break;
    case RuleReply::Outcome::HeldBack:
        heldBack_ += reply.count;
        byRule.heldBack += reply.count;
        // Returns past the last line: nothing was sent, so a rule that answers once is not spent.
        return;
    case RuleReply::Outcome::Refused:
        refused_ += reply.count;
        byRule.refused += reply.count;
        emit refusedReply(QString::fromUtf8(reply.rule.data(), static_cast<qsizetype>(reply.rule.size())),
                          SystemErrorText(reply.error));
        break;
    case RuleReply::Outcome::Ended:
        notSent_ += reply.count;
        byRule.notSent += reply.count;
        break;
    }
    // A rule that answers once is spent by its answer, whatever became of it.
    byRule.spent = byRule.spent || (rule != rules.end() && rule->once);
}
