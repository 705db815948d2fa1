/*
 * Formats traffic counters as translated text in a long, a brief and a listener form. These three
 * take their last part from Lost, so a missing count reads the same in each.
 */
#include "ui/endpoint/CounterTexts.h"

QString CounterTexts::Terminal(const TrafficCounters& counters) {
    // Each arg call fills the lowest-numbered marker left, so the calls must keep this order even
    // if a translation moves the markers.
    return tr("%1 received, %2 sent, %3 not shown, %4")
        .arg(counters.received)
        .arg(counters.sent)
        .arg(counters.notShown)
        .arg(Lost(counters));
}

QString CounterTexts::TerminalBrief(const TrafficCounters& counters) {
    return tr("%1 Rx, %2 Tx, %3 not shown, %4")
        .arg(counters.received)
        .arg(counters.sent)
        .arg(counters.notShown)
        .arg(Lost(counters));
}

QString CounterTexts::Listener(const TrafficCounters& counters) {
    return tr("%1 received, %2 not shown, %3").arg(counters.received).arg(counters.notShown).arg(Lost(counters));
}

QString CounterTexts::Lost(const TrafficCounters& counters) {
    if (!counters.lostCounted) {
        return tr("lost: not counted on this system");
    }
    return tr("%1 lost").arg(counters.lost);
}

QString CounterTexts::LostWhere(const TrafficCounters& counters) {
    if (!counters.lostCounted) {
        return tr("lost in the system's queue: not counted on this system; %1 lost in Wirelark")
            .arg(counters.lostInRing);
    }
    // The total is printed as stored, not added up here.
    return tr("%1 lost: %2 in the system's queue, %3 in Wirelark")
        .arg(counters.lost)
        .arg(counters.lostInQueue)
        .arg(counters.lostInRing);
}
