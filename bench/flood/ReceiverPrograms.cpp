/*
 * Holds the programs that run as child processes of the benchmark: a launcher that changes user, a
 * receiver that only counts, a timer that measures how late it wakes, and the real terminal
 * window. The last three read commands as lines on standard input and answer each with one line on
 * standard output. Both receivers first announce "ready" with their port, so the parent must read
 * that line before sending datagrams. The end of standard input ends each of these three, which
 * ties their life to the parent's end of the pipe.
 */
#include "bench/flood/ReceiverPrograms.h"

#include "bench/flood/BenchWindow.h"
#include "bench/flood/ChildProcess.h"
#include "resources/Resources.h"
#include "ui/endpoint/TerminalSocket.h"
#include "ui/historyview/HistoryView.h"
#include "ui/terminal/TerminalDialog.h"

#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace {

// Calls back before each paint of the widget it watches.
class PaintWatch : public QObject {
public:
    explicit PaintWatch(std::function<void()> painting) : painting_(std::move(painting)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // An event filter runs before the widget handles the event. Passing the event on to the
        // base class leaves the paint itself undisturbed.
        if (event->type() == QEvent::Paint) {
            painting_();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> painting_;
};

// Standard output to a pipe is fully buffered, so without the flush the parent would wait for an
// answer that is still held here.
void Reply(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// A probe is a short line of text; the pane shows the end of the history.
constexpr std::size_t ProbeSearchBytes = 16 * 1024;

bool EndContains(std::string_view text, std::string_view wanted) {
    // Keeps the search short however long the history grows: for 20,000 bytes it starts at 3,616.
    // A shorter text is searched whole.
    const std::size_t from = text.size() > ProbeSearchBytes ? text.size() - ProbeSearchBytes : 0;
    return text.substr(from).find(wanted) != std::string_view::npos;
}

}  // namespace

int RunAs(const char* user, char** command) {
    const passwd* entry = ::getpwnam(user);
    if (entry == nullptr) {
        std::fprintf(stderr, "flood_bench: there is no user named %s\n", user);
        return 126;
    }
    // The order matters: dropping the groups and changing the group id need root's rights, which
    // setuid gives up for good.
    if (::setgroups(0, nullptr) != 0 || ::setgid(entry->pw_gid) != 0 || ::setuid(entry->pw_uid) != 0) {
        std::fprintf(stderr, "flood_bench: cannot become %s: %s\n", user, std::strerror(errno));
        return 126;
    }
    // Tests that the change cannot be undone: for any user but root, getting id 0 back must fail
    // before the command may run.
    if (entry->pw_uid != 0 && ::setuid(0) == 0) {
        std::fprintf(stderr, "flood_bench: %s could become root again\n", user);
        return 126;
    }
    ::execv(command[0], command);
    // Reached only when execv failed, since it does not return otherwise. The exit code 127 tells
    // this from 126, the failure to become the user.
    std::fprintf(stderr, "flood_bench: cannot run %s as %s: %s\n", command[0], user, std::strerror(errno));
    return 127;
}

int RunBareLoop() {
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int queue = TerminalSocket::ReceiveQueueBytes;
    // The forced form can exceed the system's limit but needs privilege; the plain one is the
    // fallback and is capped by that limit. The size is the terminal socket's own, so both
    // receivers ask for the same queue.
    if (::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUFFORCE, &queue, sizeof queue) != 0) {
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    socklen_t length = sizeof local;
    // The zeroed address means any interface and port 0, so the system picks a port and
    // getsockname reads it back for the "ready" line.
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        std::perror("flood_bench: bind");
        return 1;
    }
    std::atomic<std::uint64_t> received{0};
    Reply("ready " + std::to_string(ntohs(local.sin_port)));
    std::thread commands([&received] {
        char line[256];
        while (std::fgets(line, sizeof line, stdin) != nullptr) {
            // Every line gets the same answer, whatever it says. The second number is a constant
            // 0, as this loop keeps no count of losses.
            Reply("counters " + std::to_string(received.load(std::memory_order_relaxed)) + " 0");
        }
        // The main thread sits in a loop without an exit, so the process is ended from here,
        // without running destructors.
        std::_Exit(0);
    });
    commands.detach();
    char buffer[2048];
    for (;;) {
        // A datagram longer than the buffer is cut short but still counts once.
        if (::recvfrom(descriptor, buffer, sizeof buffer, 0, nullptr, nullptr) >= 0) {
            received.fetch_add(1, std::memory_order_relaxed);
        }
    }
}

int RunTicker() {
    std::atomic<std::int64_t> worstNs{0};
    std::thread commands([&worstNs] {
        char line[256];
        while (std::fgets(line, sizeof line, stdin) != nullptr) {
            // Reading and clearing in one step means each answer covers the time since the
            // previous one, and no lateness recorded in between is lost.
            Reply("lateness " + std::to_string(static_cast<double>(worstNs.exchange(0)) / 1e6));
        }
        std::_Exit(0);
    });
    commands.detach();
    constexpr std::int64_t PeriodNs = 10'000'000;
    std::int64_t last = NowNs();
    for (;;) {
        SleepMs(10);
        const std::int64_t now = NowNs();
        // The time since the last wake-up less the period: a gap of 13 ms is 3 ms late.
        const std::int64_t lateness = now - last - PeriodNs;
        last = now;
        std::int64_t worst = worstNs.load();
        // Raises the maximum without a lock. The other thread may set it to 0 meanwhile; the
        // exchange then fails, reloads worst, and the comparison is made again.
        while (lateness > worst && !worstNs.compare_exchange_weak(worst, lateness)) {
        }
    }
}

int RunWindow(int argc, char** argv) {
    // Declared before the window so that it is destroyed after it, and the settings file outlives
    // the dialog that was given its path.
    QTemporaryDir configDir;
    QApplication application(argc, argv);
    InitWirelarkResources();

    // The terminal in "Hex-Ascii with Packet Boundary".
    const std::unique_ptr<TerminalDialog> window = OpenBenchWindow(configDir.path(), 1 << 8, false);
    TerminalDialog& dialog = *window;
    if (dialog.socket() == nullptr) {
        std::fprintf(stderr, "flood_bench: the terminal could not listen\n");
        return 1;
    }
    auto* pane = dialog.controlAs<HistoryView>(TerminalControl::HistoryPane);

    // A 10 ms timer whose lateness shows how long the window was frozen.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = clock.nsecsElapsed();
    double worstLateness = 0;
    QTimer ticker;
    // Qt's default coarse timer may be a few percent off, which would count as lateness here.
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        // The ticks run on the window's own thread, so work that blocks the event loop delays
        // them: a gap of 35 ms is recorded as 25.
        worstLateness = std::max(worstLateness, static_cast<double>(now - lastTick) / 1e6 - 10.0);
        lastTick = now;
    });
    ticker.start(10);

    // The first paint of the pane with the probe's text in it.
    std::string probe;
    std::optional<std::int64_t> probeSeenNs;
    PaintWatch watch([&] {
        // Only the first matching paint is stamped. NowNs is used rather than the local clock so
        // that the parent can subtract its own send time.
        if (!probe.empty() && !probeSeenNs && EndContains(pane->model().bytes(), probe)) {
            probeSeenNs = NowNs();
        }
    });
    pane->viewport()->installEventFilter(&watch);

    const auto handle = [&](const std::string& line) {
        if (line == "counters") {
            const TrafficCounters counters = dialog.socket()->Counters();
            Reply("counters " + std::to_string(counters.received) + " " + std::to_string(counters.lost));
        } else if (line == "lateness") {
            Reply("lateness " + std::to_string(worstLateness));
            worstLateness = 0;
            // Starts the next measurement at this answer rather than at the last tick.
            lastTick = clock.nsecsElapsed();
        } else if (line == "timer on" || line == "timer off") {
            if (line == "timer on") {
                // Without this the whole time the timer was off would count as one late tick.
                lastTick = clock.nsecsElapsed();
                ticker.start(10);
            } else {
                ticker.stop();
            }
            Reply("ok");
        } else if (line.rfind("expect ", 0) == 0) {
            probe = line.substr(7);
            // Forgets the previous probe's time, so that "seen" can answer only for the new text.
            probeSeenNs.reset();
            Reply("ok");
        } else if (line == "seen") {
            Reply(probeSeenNs ? "seen " + std::to_string(*probeSeenNs) : std::string("seen none"));
        } else if (line == "ring") {
            Reply("ring " + std::to_string(TerminalSocket::RingBytes));
        } else if (line == "exact") {
            pane->Flush();
            // The line ends are brought to the same form first: the history's "\r\n" pairs become
            // the single "\n" that the pane's text is compared with.
            const bool exact =
                pane->model().Text({}, pane->model().EndPosition()) ==
                QString::fromLocal8Bit(dialog.history().c_str()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
            Reply(std::string("exact ") + (exact ? "yes " : "no ") + std::to_string(pane->appliedUpdates()) + " " +
                  std::to_string(pane->longestUpdateMs()));
        } else {
            Reply("unknown " + line);
        }
    };
    std::string pending;
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, [&] {
        char chunk[1024];
        const ssize_t read = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (read <= 0) {
            // At its end a pipe stays readable, so the notifier would fire again and again until
            // the loop has quit.
            commands.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(chunk, static_cast<std::size_t>(read));
        // One read may bring several commands or part of one. After "seen\nri" the first is
        // handled and "ri" waits in pending for the rest.
        for (auto newline = pending.find('\n'); newline != std::string::npos; newline = pending.find('\n')) {
            const std::string line = pending.substr(0, newline);
            pending.erase(0, newline + 1);
            handle(line);
        }
    });
    // Sent once the command notifier is connected. Commands are handled on the window's thread, so
    // they need no locks, but a busy window answers late.
    Reply("ready " + std::to_string(dialog.socket()->boundPort()));
    return QApplication::exec();
}
