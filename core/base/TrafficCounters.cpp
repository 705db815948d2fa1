/*
 * Puts traffic counts into one line of English text for display; the receive form leaves out what
 * was sent, and neither form tells the byte counts.
 */
#include "core/base/TrafficCounters.h"

std::string CountersText(const TrafficCounters& counters) {
    return std::to_string(counters.received) + " received, " + std::to_string(counters.sent) + " sent, " +
           std::to_string(counters.notShown) + " not shown, " + std::to_string(counters.lost) + " lost";
}

std::string ReceiveCountersText(const TrafficCounters& counters) {
    return std::to_string(counters.received) + " received, " + std::to_string(counters.notShown) + " not shown, " +
           std::to_string(counters.lost) + " lost";
}
