/*
 * Takes a new snapshot of the machine's interfaces from Qt at each call and caches nothing, so two
 * calls may differ. The broadcast and multicast lists share one filter and differ only in the
 * flags they require.
 */
#include "ui/system/NetworkInterfaces.h"

#include <QNetworkInterface>

namespace {

// The machine's interfaces that are up, not the loopback, with an IPv4
// address and the flags asked for, each with its first IPv4 address.
std::vector<BroadcastInterface> UpInterfaces(QNetworkInterface::InterfaceFlags needed) {
    std::vector<BroadcastInterface> interfaces;
    for (const QNetworkInterface& candidate : QNetworkInterface::allInterfaces()) {
        const auto flags = candidate.flags();
        // With no flags needed the last test always passes, so the multicast list keeps interfaces
        // that cannot broadcast.
        if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack) ||
            (flags & needed) != needed) {
            continue;
        }
        for (const QNetworkAddressEntry& entry : candidate.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                interfaces.push_back(
                    {candidate.name(), candidate.index(), Ipv4Address::FromHostOrder(entry.ip().toIPv4Address())});
                // One entry per interface: with two IPv4 addresses it is listed once, under the
                // first, and with none not at all.
                break;
            }
        }
    }
    return interfaces;
}

}  // namespace

std::vector<BroadcastInterface> BroadcastInterfaces() {
    return UpInterfaces(QNetworkInterface::CanBroadcast);
}

std::vector<BroadcastInterface> MulticastInterfaces() {
    return UpInterfaces({});
}

std::optional<int> InterfaceIndexNamed(const QString& name) {
    const int index = QNetworkInterface::interfaceIndexFromName(name);
    // Qt gives 0 for an unknown name, and real indexes start at 1.
    if (index <= 0) {
        return std::nullopt;
    }
    return index;
}

std::string InterfaceNameOf(int index) {
    const QString name = QNetworkInterface::interfaceNameFromIndex(index);
    return name.isEmpty() ? std::to_string(index) : name.toStdString();
}

std::vector<Ipv4Address> LocalIpv4Addresses() {
    std::vector<Ipv4Address> addresses;
    for (const QNetworkInterface& candidate : QNetworkInterface::allInterfaces()) {
        if (!candidate.flags().testFlag(QNetworkInterface::IsUp)) {
            continue;
        }
        for (const QNetworkAddressEntry& entry : candidate.addressEntries()) {
            // No stop after the first match here: an interface with two IPv4 addresses adds both.
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                addresses.push_back(Ipv4Address::FromHostOrder(entry.ip().toIPv4Address()));
            }
        }
    }
    return addresses;
}
