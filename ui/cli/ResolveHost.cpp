#include "ui/cli/ResolveHost.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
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
    if (!found) {
        stopSignals.EndAsStopped();
    }
    for (const QHostAddress& address : found->addresses()) {
        if (address.protocol() == QAbstractSocket::IPv4Protocol) {
            return Ipv4Address::FromHostOrder(address.toIPv4Address());
        }
    }
    return found->error() == QHostInfo::NoError ? QCoreApplication::translate("ResolveHost", "it has no IPv4 address")
                                                : found->errorString();
}
