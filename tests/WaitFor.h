#pragma once

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

// Runs the event loop until the condition holds or timeoutMs have passed, and
// says whether it held. Unlike QTest::qWaitFor it does not sleep between
// rounds, so a stream of datagrams, each needing a round of its own, is
// taken in at the speed it arrives.
template <class Condition>
bool WaitFor(Condition condition, int timeoutMs = 5000) {
    const QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        // Wakes the loop now and then to look at the condition again.
        QEventLoop loop;
        QTimer::singleShot(5, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}
