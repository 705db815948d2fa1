/*
 * Turns a host into one IPv4 address: dotted text is parsed at once, while a name is looked up
 * under a local event loop, which keeps stop signals heard during the wait.
 */
#include "ui/cli/ResolveHost.h"

#include "ui/endpoint/HostLookup.h"

#include <QEventLoop>
#include <QHostInfo>

#include <optional>

std::variant<Ipv4Address, QString> ResolveHost(const QString& host, StopSignals& stopSignals) {
    if (const auto dotted = Ipv4Address::ParseDotted(host.toStdString())) {
        return *dotted;
    }
    std::optional<QHostInfo> found;
    QEventLoop loop;
    QObject::connect(&stopSignals, &StopSignals::stopRequested, &loop, &QEventLoop::quit);
    QHostInfo::lookupHost(host, &loop, [&](const QHostInfo& answer) {
        found = answer;
        loop.quit();
    });
    loop.exec();
    // The loop ended without an answer, so a stop signal ended it; `found` may not be read in that
    // case.
    if (!found) {
        stopSignals.EndAsStopped();
    }
    return FirstIpv4Address(*found);
}
