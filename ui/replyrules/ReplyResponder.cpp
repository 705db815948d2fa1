#include "ui/replyrules/ReplyResponder.h"

#include "ui/system/NetworkInterfaces.h"
#include "ui/system/SystemRandom.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

constexpr std::int64_t NanosecondsPerMicrosecond = 1'000;
constexpr std::int64_t NanosecondsPerMillisecond = 1'000'000;

}  // namespace

ReplyResponder::ReplyResponder(Send send, QObject* parent)
    : QObject(parent), send_(std::move(send)), random_(SystemRandom()) {
    elapsed_.start();
    clock_ = [this] { return elapsed_.nsecsElapsed(); };
    timer_.setSingleShot(true);
    // A delay is a promise to the millisecond; the coarse timer may be 5 %
    // late.
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &ReplyResponder::OnTimer);
}

std::optional<QString> ReplyResponder::SetRules(const ReplyRules& rules) {
    std::vector<Compiled> compiled;
    std::vector<RuleCounts> counts;
    for (const ReplyRule& rule : rules.rules()) {
        auto matcher = ReplyMatcher::Create(rule.match);
        if (const auto* error = std::get_if<ByteFormError>(&matcher)) {
            return QCoreApplication::translate("ReplyResponder", "rule '%1': %2")
                .arg(QString::fromStdString(rule.name), QString::fromStdString(error->message));
        }
        compiled.push_back(Compiled{std::get<ReplyMatcher>(std::move(matcher)), ReplyRules::ParseReply(rule).payload,
                                    ReplyRateLimit(), 0});
        const auto& old = rules_.rules();
        const auto same =
            std::find_if(old.begin(), old.end(), [&](const ReplyRule& was) { return was.name == rule.name; });
        if (same == old.end()) {
            counts.emplace_back();
            continue;
        }
        // The same rule, perhaps changed or moved: it goes on where it was,
        // its limit included, so that an edit does not lift it.
        const auto index = static_cast<std::size_t>(same - old.begin());
        counts.push_back(counts_[index]);
        compiled.back().limit = compiled_[index].limit;
        compiled.back().sequence = compiled_[index].sequence;
    }
    rules_ = rules;
    compiled_ = std::move(compiled);
    counts_ = std::move(counts);
    return std::nullopt;
}

void ReplyResponder::SetActive(bool active) {
    if (active == active_) {
        return;
    }
    active_ = active;
    waiting_.clear();
    timer_.stop();
    if (active) {
        answered_ = heldBack_ = refused_ = 0;
        std::fill(counts_.begin(), counts_.end(), RuleCounts());
        for (Compiled& rule : compiled_) {
            rule.limit = ReplyRateLimit();
            rule.sequence = 0;
        }
    }
}

void ReplyResponder::SetOwnPort(std::uint16_t port) {
    ownPort_ = port;
    if (!isOwnAddress_) {
        // The machine's addresses are read once: the check runs for every
        // datagram.
        isOwnAddress_ = [addresses = LocalIpv4Addresses()](const Ipv4Address& address) {
            return address.IsLoopback() || std::find(addresses.begin(), addresses.end(), address) != addresses.end();
        };
    }
}

bool ReplyResponder::FromOwnSocket(const Ipv4Endpoint& sender) const {
    return ownPort_ && sender.port == *ownPort_ && (!isOwnAddress_ || isOwnAddress_(sender.address));
}

void ReplyResponder::Receive(std::span<const std::uint8_t> payload, const Ipv4Endpoint& sender) {
    if (!active_ || FromOwnSocket(sender)) {
        return;
    }
    for (std::size_t index = 0; index < compiled_.size(); ++index) {
        if (!rules_.rules()[index].enabled || counts_[index].spent) {
            continue;
        }
        const Compiled& rule = compiled_[index];
        if (const auto captures = rule.matcher.Match(payload, rule.reply.HighestCapture())) {
            Answer(index, *captures, sender);
            return;
        }
    }
}

void ReplyResponder::Answer(std::size_t index, const ReplyMatcher::Captures& captures, const Ipv4Endpoint& sender) {
    const ReplyRule& rule = rules_.rules()[index];
    Compiled& compiled = compiled_[index];
    RuleCounts& counts = counts_[index];
    const std::int64_t now = NowNanoseconds();
    if (!compiled.limit.Allow(now / NanosecondsPerMicrosecond) ||
        (rule.delayMs > 0 && waiting_.size() >= MostWaitingReplies)) {
        ++counts.heldBack;
        ++heldBack_;
        return;
    }
    counts.spent = rule.once;
    SendContext context;
    context.sequence = ++compiled.sequence;
    context.random = random_;
    context.captures = captures;
    const std::vector<std::uint8_t> bytes = compiled.reply.Evaluate(context);
    Reply reply{QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())), sender,
                QString::fromStdString(rule.name)};
    if (rule.delayMs == 0) {
        Deliver(reply);
        return;
    }
    waiting_.emplace(now + std::int64_t{rule.delayMs} * NanosecondsPerMillisecond, std::move(reply));
    ArmTimer();
}

void ReplyResponder::Deliver(const Reply& reply) {
    const std::optional<QString> reason = send_(reply);
    const auto& rules = rules_.rules();
    const std::string name = reply.rule.toStdString();
    const auto rule = std::find_if(rules.begin(), rules.end(), [&](const ReplyRule& one) { return one.name == name; });
    // A rule removed while its reply waited is counted in the totals only.
    RuleCounts* counts = rule == rules.end() ? nullptr : &counts_[static_cast<std::size_t>(rule - rules.begin())];
    if (!reason) {
        ++answered_;
        if (counts != nullptr) {
            ++counts->answered;
        }
        return;
    }
    ++refused_;
    if (counts != nullptr) {
        ++counts->refused;
    }
    emit refusedReply(reply.rule, *reason);
}

void ReplyResponder::OnTimer() {
    // Each reply leaves once its time has come, never before; those due
    // together leave in the order they were answered.
    while (!waiting_.empty() && waiting_.begin()->first <= NowNanoseconds()) {
        const Reply reply = std::move(waiting_.begin()->second);
        waiting_.erase(waiting_.begin());
        Deliver(reply);
    }
    ArmTimer();
    if (waiting_.empty()) {
        emit noneWaiting();
    }
}

void ReplyResponder::ArmTimer() {
    if (waiting_.empty()) {
        timer_.stop();
        return;
    }
    const std::int64_t remaining = std::max<std::int64_t>(0, waiting_.begin()->first - NowNanoseconds());
    // Rounded up: a timer that runs out early would only be armed again.
    const auto milliseconds = static_cast<int>((remaining + NanosecondsPerMillisecond - 1) / NanosecondsPerMillisecond);
    if (!timer_.isActive() || timer_.remainingTime() > milliseconds) {
        timer_.start(milliseconds);
    }
}
