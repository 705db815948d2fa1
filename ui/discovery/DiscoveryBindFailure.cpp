/*
 * Turns the recorded bind attempts into a yes or no answer and a readable reason. Both methods
 * only read the attempts, so they can be called in any order.
 */
#include "ui/discovery/DiscoveryBindFailure.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <cerrno>

bool DiscoveryBindFailure::PortsInUse() const {
    // all_of is true for an empty list, so without the first test no attempts at all would count
    // as ports in use.
    return !attempts.empty() && std::all_of(attempts.begin(), attempts.end(),
                                            [](const Attempt& attempt) { return attempt.error.code == EADDRINUSE; });
}

QString DiscoveryBindFailure::Reason() const {
    // One entry per distinct reason, so that the same reason for both ports
    // is said once.
    struct Grouped {
        int code;
        QString reason;
        QStringList ports;
    };
    std::vector<Grouped> groups;
    for (const Attempt& attempt : attempts) {
        // Attempts match on the code alone; a group keeps the reason text of its first attempt.
        auto group = std::find_if(groups.begin(), groups.end(),
                                  [&](const Grouped& known) { return known.code == attempt.error.code; });
        if (group == groups.end()) {
            group = groups.insert(groups.end(), Grouped{attempt.error.code, attempt.error.reason, {}});
        }
        const QString port = QString::number(attempt.port);
        if (!group->ports.contains(port)) {
            group->ports << port;
        }
    }
    QStringList reasons;
    for (const Grouped& group : groups) {
        // A group gets its first port as soon as it is made, so last() below has one to return.
        // Ports 1, 2 and 3 would give "ports 1, 2 and 3".
        if (group.ports.size() == 1) {
            reasons << QCoreApplication::translate("DiscoveryBindFailure", "%1 (port %2)")
                           .arg(group.reason, group.ports.first());
        } else {
            const QString last = group.ports.last();
            reasons << QCoreApplication::translate("DiscoveryBindFailure", "%1 (ports %2 and %3)")
                           .arg(group.reason, group.ports.mid(0, group.ports.size() - 1).join(QStringLiteral(", ")),
                                last);
        }
    }
    return reasons.join(QStringLiteral("; "));
}
