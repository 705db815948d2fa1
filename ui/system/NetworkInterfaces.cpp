#include "ui/system/NetworkInterfaces.h"

#include <QNetworkInterface>

std::vector<BroadcastInterface> BroadcastInterfaces() {
    std::vector<BroadcastInterface> interfaces;
    for (const QNetworkInterface& candidate : QNetworkInterface::allInterfaces()) {
        const auto flags = candidate.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack) ||
            !flags.testFlag(QNetworkInterface::CanBroadcast)) {
            continue;
        }
        for (const QNetworkAddressEntry& entry : candidate.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                interfaces.push_back(
                    {candidate.name(), candidate.index(), Ipv4Address::FromHostOrder(entry.ip().toIPv4Address())});
                break;
            }
        }
    }
    return interfaces;
}

std::vector<Ipv4Address> LocalIpv4Addresses() {
    std::vector<Ipv4Address> addresses;
    for (const QNetworkInterface& candidate : QNetworkInterface::allInterfaces()) {
        if (!candidate.flags().testFlag(QNetworkInterface::IsUp)) {
            continue;
        }
        for (const QNetworkAddressEntry& entry : candidate.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                addresses.push_back(Ipv4Address::FromHostOrder(entry.ip().toIPv4Address()));
            }
        }
    }
    return addresses;
}
