#include "ui/endpoint/GroupMemberships.h"

#include "ui/endpoint/TerminalLogging.h"
#include "ui/endpoint/TerminalSocket.h"

#include <algorithm>

namespace {

QString GroupText(Ipv4Address group, std::optional<Ipv4Address> source) {
    QString dotted = QString::fromStdString(group.ToDotted());
    if (!source) {
        return dotted;
    }
    return GroupMemberships::tr("%1 from %2").arg(dotted, QString::fromStdString(source->ToDotted()));
}

}  // namespace

QString GroupMemberships::Outcome::Text() const {
    if (failure) {
        return joined ? tr("cannot join %1 on %2: %3").arg(group, interfaceName, *failure)
                      : tr("cannot leave %1 on %2: %3").arg(group, interfaceName, *failure);
    }
    return joined ? tr("joined %1 on %2").arg(group, interfaceName) : tr("left %1 on %2").arg(group, interfaceName);
}

GroupMemberships::GroupMemberships(TerminalSocket& socket, InterfaceLister interfaces)
    : socket_(socket), interfaces_(std::move(interfaces)) {}

std::vector<GroupMemberships::Outcome> GroupMemberships::Join(const MulticastGroup& group) {
    std::vector<Outcome> outcomes = Leave(group);
    Held& held = held_.emplace_back(Held{group, {}});
    if (group.everyInterface()) {
        for (const BroadcastInterface& network : interfaces_()) {
            JoinOn(held, network, outcomes);
        }
        return outcomes;
    }
    const QString name = QString::fromStdString(group.interfaceName);
    if (const auto index = InterfaceIndexNamed(name)) {
        JoinOn(held, {name, *index, Ipv4Address::Any()}, outcomes);
    } else {
        outcomes.push_back({GroupText(group.group, std::nullopt), name, tr("no interface of that name"), true});
    }
    return outcomes;
}

void GroupMemberships::JoinOn(Held& held, const BroadcastInterface& network, std::vector<Outcome>& outcomes) {
    std::vector<std::optional<Ipv4Address>> sources(held.group.sources.begin(), held.group.sources.end());
    if (sources.empty()) {
        sources.emplace_back();
    }
    for (const auto& source : sources) {
        const auto failure =
            socket_.ChangeMembership(DatagramSocket::Membership::Join, held.group.group, network.index, source);
        if (failure) {
            qCWarning(lcTerminal, "joining %s on %s failed: %s", held.group.ToString().c_str(),
                      qUtf8Printable(network.name), qUtf8Printable(*failure));
        } else {
            held.memberships.push_back({network, source});
        }
        outcomes.push_back({GroupText(held.group.group, source), network.name, failure, true});
    }
}

std::vector<GroupMemberships::Outcome> GroupMemberships::Leave(const MulticastGroup& group) {
    std::vector<Outcome> outcomes;
    const auto found =
        std::find_if(held_.begin(), held_.end(), [&group](const Held& held) { return held.group == group; });
    if (found == held_.end()) {
        return outcomes;
    }
    for (const Membership& membership : found->memberships) {
        const auto failure = socket_.ChangeMembership(DatagramSocket::Membership::Leave, group.group,
                                                      membership.network.index, membership.source);
        outcomes.push_back({GroupText(group.group, membership.source), membership.network.name, failure, false});
    }
    held_.erase(found);
    return outcomes;
}
