#pragma once

#include "core/discovery/DeviceList.h"
#include "core/discovery/DeviceTree.h"
#include "ui/discovery/DiscoveryBindFailure.h"
#include "ui/discovery/DiscoveryEndpoints.h"
#include "ui/discovery/DiscoverySocket.h"
#include "ui/discovery/QueryReport.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>

// One search for modules, with no window of its own: a DiscoveryQuery at
// once, a KnownDevicesQuery on each of three ticks 1.5 seconds apart, every
// reply merged into the device list and shown in the tree given, and a line
// that says what answered and where it asked. The Find dialog and the
// command line both run it.
class DiscoverySearch : public QObject {
    Q_OBJECT
public:
    static constexpr int TimerPeriodMs = 1500;
    static constexpr int TicksPerSearch = 3;
    static constexpr const char* BindFailureMessage = QT_TR_NOOP("Unable to Bind socket, is Reloom already open?");
    static constexpr const char* NotSearchingStatus = QT_TR_NOOP("Not searching: both discovery ports are in use");

    // Binds the discovery socket; nothing is sent before Start. The tree must
    // outlive the search. A test that drives the ticks itself gives a period
    // that never elapses.
    DiscoverySearch(const DiscoveryEndpoints& endpoints, DeviceTree& tree, int timerPeriodMs = TimerPeriodMs);
    ~DiscoverySearch() override;

    // Empties the list and the tree, sends a DiscoveryQuery and starts the
    // three ticks, from the beginning when a search is under way.
    void Start();
    // One tick: a KnownDevicesQuery from the list as it stands; the third
    // ends the search.
    void Tick();
    // Ends the ticks early: nothing more is sent. Replies still merge.
    void Stop();
    // A datagram from the socket, the loopback rule applied: parsed once
    // and, when it is a reply, merged into the list.
    void HandleReply(std::span<const std::uint8_t> datagram, Ipv4Address senderAddress,
                     const ReplyArrival& arrival = {});

    // Why the socket has no port; nothing when it has one.
    const std::optional<DiscoveryBindFailure>& bindFailure() const { return failure; }
    // The message and the system's reason after it, joined by separator;
    // empty when the socket has a port.
    QString BindFailureText(const QString& separator) const;
    // "2 modules answered — asked on eth0 10.77.0.1, wlan0 192.168.1.5", or
    // why there is no search.
    QString StatusText() const { return status; }

    const DeviceList& deviceList() const { return devices; }
    // nullptr when neither local port could be bound.
    DiscoverySocket* discoverySocket() const { return socket.get(); }
    const QTimer& tickTimer() const { return timer; }
    int ticksSinceStart() const { return tickCount; }
    bool searching() const { return timer.isActive(); }
    // Where an interface's latest reply came in, by its InterfaceMac.
    std::optional<ReplyArrival> ArrivalOf(const WireFormat::KeyBytes& interfaceMac) const;

signals:
    // After each query, with where it went.
    void queried(const QueryReport& report);
    void statusChanged(const QString& text);
    // The third tick's query is out.
    void searchFinished();

private:
    void Note(const QueryReport& report);
    void ShowStatus();

    DeviceList devices;
    QTimer timer;
    int tickCount = 0;
    // Where the latest query went.
    QueryReport lastQuery;
    QString status;
    std::map<WireFormat::KeyBytes, ReplyArrival> arrivals;
    std::optional<DiscoveryBindFailure> failure;
    // Declared last so that it goes first: no reply may reach a list that is
    // being destroyed.
    std::unique_ptr<DiscoverySocket> socket;
};
