#pragma once

#include "core/base/TrafficCounters.h"

#include <QCoreApplication>
#include <QString>

// What a terminal socket counted, as the status area and `wirelark listen`
// say it. Where the system keeps no count of the datagrams it drops from a
// socket's queue, the lost count says so rather than show a number that
// looks exact.
class CounterTexts {
    Q_DECLARE_TR_FUNCTIONS(CounterTexts)

public:
    // "12 received, 3 sent, 1 not shown, 0 lost"
    static QString Terminal(const TrafficCounters& counters);
    // "12 Rx, 3 Tx, 1 not shown, 0 lost", where the whole does not fit.
    static QString TerminalBrief(const TrafficCounters& counters);
    // "12 received, 1 not shown, 0 lost": a listener without a send path.
    static QString Listener(const TrafficCounters& counters);
    // "0 lost", or "lost: not counted on this system".
    static QString Lost(const TrafficCounters& counters);
    // Which were lost where: "3 lost: 2 in the system's queue, 1 in
    // Wirelark".
    static QString LostWhere(const TrafficCounters& counters);
};
