#pragma once

#include "core/multicast/MulticastGroup.h"
#include "ui/system/NetworkInterfaces.h"

#include <QCoreApplication>
#include <QString>

#include <optional>
#include <vector>

class TerminalSocket;

// The multicast groups a terminal socket is a member of, and on which
// interfaces: a group written without an interface is joined on every
// interface that is up with an IPv4 address, each on its own, so that one
// interface that refuses (no multicast on it, the system's limit of
// memberships) leaves the others joined. The socket's bound address never
// changes. Memberships end with the socket; a new socket is joined afresh.
class GroupMemberships {
    Q_DECLARE_TR_FUNCTIONS(GroupMemberships)
public:
    // What one join or leave of a group on one interface came to.
    struct Outcome {
        // "239.1.2.3", or "232.1.1.1 from 10.0.0.2" for one source.
        QString group;
        QString interfaceName;
        // The system's reason when it refused.
        std::optional<QString> failure;
        bool joined = true;
        // The system's index of the interface; 0 where there is none of
        // that name.
        int interfaceIndex = 0;

        // "joined 239.1.2.3 on eth1", "left ...", "cannot join ... on eth1:
        // reason".
        QString Text() const;
    };

    // interfaces lists those a group without an interface is joined on.
    explicit GroupMemberships(TerminalSocket& socket, InterfaceLister interfaces = MulticastInterfaces);

    // Joins the group on its interface, or on every one listed now. A group
    // already held is left first, so that an edited group replaces it.
    std::vector<Outcome> Join(const MulticastGroup& group);
    // Leaves the group on every interface it was joined on.
    std::vector<Outcome> Leave(const MulticastGroup& group);
    // Follows the interfaces as they are now: a group joins those that came
    // up since and drops those that went away. An interface that refused a
    // group is not asked again while it stays.
    std::vector<Outcome> Refresh();

    // Why written names no group, in the user's words (after "'written'").
    static QString ProblemText(MulticastGroup::ParseError error, const QString& written);

    // One membership the system holds for the socket: a group (from one
    // source) on one interface.
    struct Membership {
        BroadcastInterface network;
        std::optional<Ipv4Address> source;
    };
    // The groups held, each with the memberships it has now.
    struct Held {
        MulticastGroup group;
        std::vector<Membership> memberships;
        // The joins the system refused, with its reasons.
        std::vector<Outcome> refusals;
    };
    const std::vector<Held>& held() const { return held_; }

private:
    // Joins each of the group's sources (or the group itself) on one
    // interface, keeping in held what the system took.
    void JoinOn(Held& held, const BroadcastInterface& network, std::vector<Outcome>& outcomes);
    // The interfaces the group is to be joined on now.
    std::vector<BroadcastInterface> Targets(const MulticastGroup& group) const;

    TerminalSocket& socket_;
    InterfaceLister interfaces_;
    std::vector<Held> held_;
};
