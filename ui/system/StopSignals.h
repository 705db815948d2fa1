#pragma once

#include <QByteArray>
#include <QObject>
#include <QSocketNotifier>
#include <QString>
#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#endif

#include <optional>

// SIGINT and SIGTERM (on Windows Ctrl+C and Ctrl+Break at the console) as an
// event of the event loop rather than the end of the process, so that a
// command can finish what it is doing and say what it did.
class StopSignals : public QObject {
    Q_OBJECT
public:
    // Holds the signals back for the whole process: call once, before any
    // thread starts, since a thread holds back what the thread that started
    // it held back. A signal meant for the command must not end it in some
    // other thread that does not hold it back.
    static void Block();

    // Reads the held-back signals on the event loop. When the system gives
    // no descriptor for them, it lets them through again in this thread, so
    // that they end the program at once rather than never; failure() says
    // why.
    StopSignals();
    ~StopSignals() override;

    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Why the signals end the program at once instead of reaching the event
    // loop; nothing while they reach it.
    const std::optional<QString>& failure() const { return failure_; }

    // Reads the descriptor to its end without the event loop, for a command
    // that waits for its input before it does anything. Nothing when a stop
    // signal came first.
    std::optional<QByteArray> ReadToEnd(int descriptor);

    // Ends the process by the signal that asked it to stop, as the signal
    // would have ended it had it not been held back: for a command stopped
    // before it did anything, so that a shell sees it was interrupted.
    [[noreturn]] void EndAsStopped();

signals:
    void stopRequested();

private:
    // Takes the waiting signals off the descriptor; whether there were any.
    bool TakeSignals();

#ifdef Q_OS_WIN
    // Watches the event the console's handler sets.
    using Notifier = QWinEventNotifier;
#else
    // Watches the signal descriptor.
    using Notifier = QSocketNotifier;
#endif

    int descriptor_ = -1;
    // The signal (on Windows the console's event) that came last.
    int stopSignal_ = 0;
    std::optional<QString> failure_;
    std::optional<Notifier> notifier_;
};
