#pragma once

#include <QObject>
#include <QSocketNotifier>

// SIGINT and SIGTERM as an event of the event loop rather than the end of the
// process, so that a command can finish what it is doing and say what it did.
class StopSignals : public QObject {
    Q_OBJECT
public:
    StopSignals();
    ~StopSignals() override;

    // Holds the signals back for the whole process; call before any thread
    // starts, so that no other thread is ended by one.
    static void Block();
    // Lets the signals end this thread's process again, as they end any
    // program that does not catch them.
    static void Unblock();

    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

signals:
    void stopRequested();

private:
    int descriptor_;
    QSocketNotifier notifier_;
};
