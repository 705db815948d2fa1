/*
 * Keeps an entry in held_ for each group joined, with the joins the system took and those it
 * refused, so that later calls know what to undo and what not to ask for again. Join drops an old
 * entry through Leave, makes a new one and has JoinOn fill it for each interface Targets gives.
 * Refresh compares the entries with what Targets gives now and closes the gap in both directions.
 * The outcomes come back in the order the system was asked.
 */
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

GroupMemberships::Outcome NoInterface(const MulticastGroup& group) {
    return {GroupText(group.group, std::nullopt), QString::fromStdString(group.interfaceName),
            GroupMemberships::tr("no interface of that name"), true, 0};
}

}  // namespace

QString GroupMemberships::Outcome::Text() const {
    // A failure is tested first: joined then tells what was tried, not what came of it.
    if (failure) {
        return joined ? tr("cannot join %1 on %2: %3").arg(group, interfaceName, *failure)
                      : tr("cannot leave %1 on %2: %3").arg(group, interfaceName, *failure);
    }
    return joined ? tr("joined %1 on %2").arg(group, interfaceName) : tr("left %1 on %2").arg(group, interfaceName);
}

GroupMemberships::GroupMemberships(TerminalSocket& socket, InterfaceLister interfaces)
    : socket_(socket), interfaces_(std::move(interfaces)) {}

std::vector<GroupMemberships::Outcome> GroupMemberships::Join(const MulticastGroup& group) {
    // The outcomes of leaving stay at the front of the list, ahead of those of the new joins.
    std::vector<Outcome> outcomes = Leave(group);
    // The entry is made before any join is tried and stays even if all are refused, so that
    // Refresh can join the group later. The reference holds because nothing adds to or erases from
    // held_ until this returns.
    Held& held = held_.emplace_back(Held{group, {}, {}});
    const std::vector<BroadcastInterface> targets = Targets(group);
    // A group for every interface that finds none is no failure: it has no refusal and waits for
    // Refresh to find an interface.
    if (targets.empty() && !group.everyInterface()) {
        held.refusals.push_back(NoInterface(group));
        outcomes.push_back(held.refusals.back());
    }
    for (const BroadcastInterface& network : targets) {
        JoinOn(held, network, outcomes);
    }
    return outcomes;
}

std::vector<BroadcastInterface> GroupMemberships::Targets(const MulticastGroup& group) const {
    if (group.everyInterface()) {
        return interfaces_();
    }
    const QString name = QString::fromStdString(group.interfaceName);
    if (const auto index = InterfaceIndexNamed(name)) {
        // A named interface gives at most one target. Its address is left as Any, since only the
        // name and the index are looked up here.
        return {{name, *index, Ipv4Address::Any()}};
    }
    return {};
}

std::vector<GroupMemberships::Outcome> GroupMemberships::Refresh() {
    std::vector<Outcome> outcomes;
    for (Held& held : held_) {
        const std::vector<BroadcastInterface> targets = Targets(held.group);
        // Index and name must both match. If eth1 goes with index 3 and comes back with index 7,
        // the membership on 3 is dropped and the group is joined afresh on 7.
        const auto isTarget = [&targets](int index, const QString& name) {
            return std::any_of(targets.begin(), targets.end(), [&](const BroadcastInterface& network) {
                return network.index == index && network.name == name;
            });
        };
        // The system dropped the memberships of an interface that went; the
        // leave only makes sure, and what it says does not matter.
        std::erase_if(held.memberships, [&](const Membership& membership) {
            if (isTarget(membership.network.index, membership.network.name)) {
                return false;
            }
            socket_.ChangeMembership(DatagramSocket::Membership::Leave, held.group.group, membership.network.index,
                                     membership.source);
            // Reported as left without a failure, whatever the call above returned.
            outcomes.push_back({GroupText(held.group.group, membership.source), membership.network.name, std::nullopt,
                                false, membership.network.index});
            return true;
        });
        // A refusal is forgotten with its interface, so one that comes back is asked again. The
        // index 0 entry of a missing name matches no target either: it is erased on each pass and
        // put back below while the name is still missing, without a new outcome.
        std::erase_if(held.refusals,
                      [&](const Outcome& refusal) { return !isTarget(refusal.interfaceIndex, refusal.interfaceName); });
        if (targets.empty() && !held.group.everyInterface() && held.refusals.empty()) {
            held.refusals.push_back(NoInterface(held.group));
        }
        // The index alone is enough here, because what the two erasures left also matches a target
        // by name.
        for (const BroadcastInterface& network : targets) {
            const auto on = [&network](int index) { return index == network.index; };
            const bool member = std::any_of(held.memberships.begin(), held.memberships.end(),
                                            [&](const Membership& membership) { return on(membership.network.index); });
            const bool refused = std::any_of(held.refusals.begin(), held.refusals.end(),
                                             [&](const Outcome& refusal) { return on(refusal.interfaceIndex); });
            // One membership or refusal settles the whole interface, for JoinOn would ask again
            // for every source. With two sources, one taken and one refused, neither is asked for
            // again while the interface stays.
            if (!member && !refused) {
                JoinOn(held, network, outcomes);
            }
        }
    }
    return outcomes;
}

QString GroupMemberships::ProblemText(MulticastGroup::ParseError error, const QString& written) {
    switch (error) {
    case MulticastGroup::ParseError::BadGroup:
        // Falls to the general text at the end, which also serves a value outside the enumeration.
        break;
    case MulticastGroup::ParseError::NotMulticast:
        return tr("'%1' is not a multicast address (224.0.0.0 to 239.255.255.255)")
            .arg(written.section(QLatin1Char(','), 0, 0).section(QLatin1Char('@'), 0, 0));
    case MulticastGroup::ParseError::BadInterface:
        return tr("'%1' names no interface after '@'").arg(written);
    case MulticastGroup::ParseError::BadSource:
        return tr("'%1': a source is a sender's IPv4 address").arg(written);
    case MulticastGroup::ParseError::UnknownKey:
        return tr("'%1': only source=ADDR may follow the group").arg(written);
    case MulticastGroup::ParseError::TooManySources:
        return tr("'%1' has more than %2 sources").arg(written).arg(MulticastGroup::MostSources);
    }
    return tr("'%1' is no group: write GROUP[@INTERFACE][,source=ADDR]").arg(written);
}

void GroupMemberships::JoinOn(Held& held, const BroadcastInterface& network, std::vector<Outcome>& outcomes) {
    std::vector<std::optional<Ipv4Address>> sources(held.group.sources.begin(), held.group.sources.end());
    // A group without sources gets one empty source, so that the loop runs once and joins it for
    // any sender.
    if (sources.empty()) {
        sources.emplace_back();
    }
    for (const auto& source : sources) {
        const auto failure =
            socket_.ChangeMembership(DatagramSocket::Membership::Join, held.group.group, network.index, source);
        outcomes.push_back({GroupText(held.group.group, source), network.name, failure, true, network.index});
        // Each source stands alone: a refusal is kept and the loop goes on to the next one.
        if (failure) {
            held.refusals.push_back(outcomes.back());
            qCWarning(lcTerminal, "joining %s on %s failed: %s", held.group.ToString().c_str(),
                      qUtf8Printable(network.name), qUtf8Printable(*failure));
        } else {
            held.memberships.push_back({network, source});
        }
    }
}

std::vector<GroupMemberships::Outcome> GroupMemberships::Leave(const MulticastGroup& group) {
    std::vector<Outcome> outcomes;
    const auto found =
        std::find_if(held_.begin(), held_.end(), [&group](const Held& held) { return held.group == group; });
    // A group not held gives an empty list, which lets Join call this without asking first.
    if (found == held_.end()) {
        return outcomes;
    }
    for (const Membership& membership : found->memberships) {
        const auto failure = socket_.ChangeMembership(DatagramSocket::Membership::Leave, group.group,
                                                      membership.network.index, membership.source);
        outcomes.push_back({GroupText(group.group, membership.source), membership.network.name, failure, false,
                            membership.network.index});
    }
    // The entry goes with its refusals even when the system refused a leave, so Refresh no longer
    // touches the group.
    held_.erase(found);
    return outcomes;
}
