// Floods the terminal's local port on 127.0.0.1 from another process and
// prints how the receive path keeps up: the highest paced rate without kernel
// drops, CPU time per datagram, the lateness of a 10 ms timer, memory before
// and after a million datagrams; and, in the same run, the same rate and CPU
// figures for a bare recvfrom loop, the machine's limit, with the ratios.
//
//   flood_bench                      runs a terminal window in this process
//   flood_bench --port P --pid PID   measures a running wirelark
//   flood_bench --quick              shorter steps (a smoke run)
//   flood_bench --json               the figures as one JSON object at the end

#include "resources/Resources.h"
#include "ui/app/TerminalApp.h"
#include "ui/dialogkit/LineEdit.h"
#include "ui/historyview/HistoryView.h"
#include "ui/terminal/TerminalDialog.h"
#include "ui/terminal/TerminalSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

const int Rates[] = {5000, 10000, 20000, 50000, 100000, 150000, 200000, 250000, 300000, 400000, 500000};

std::int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// ---- the sender, run as its own process --------------------------------

// Sends count datagrams of size bytes to 127.0.0.1:port, paced at rate per
// second in 1 ms slices, in batches of sendmmsg. Writes the achieved rate to
// standard output.
int RunSender(int port, int size, int rate, std::int64_t count) {
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM, 0);
    int sendQueue = 4 * 1024 * 1024;
    ::setsockopt(descriptor, SOL_SOCKET, SO_SNDBUF, &sendQueue, sizeof sendQueue);
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(static_cast<std::uint16_t>(port));
    destination.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<char> payload(static_cast<std::size_t>(size));
    for (int i = 0; i < size; ++i) {
        payload[static_cast<std::size_t>(i)] = static_cast<char>(0x20 + i % 95);
    }
    constexpr int Batch = 64;
    iovec vector{payload.data(), payload.size()};
    mmsghdr messages[Batch]{};
    for (mmsghdr& message : messages) {
        message.msg_hdr.msg_name = &destination;
        message.msg_hdr.msg_namelen = sizeof destination;
        message.msg_hdr.msg_iov = &vector;
        message.msg_hdr.msg_iovlen = 1;
    }
    const std::int64_t start = NowNs();
    std::int64_t sent = 0;
    while (sent < count) {
        const std::int64_t due = std::min<std::int64_t>(count, (NowNs() - start) * rate / 1000000000 + 1);
        while (sent < due) {
            const int batch = static_cast<int>(std::min<std::int64_t>(Batch, due - sent));
            const int done = ::sendmmsg(descriptor, messages, static_cast<unsigned>(batch), 0);
            if (done > 0) {
                sent += done;
            }
        }
        timespec slice{0, 1000000};
        nanosleep(&slice, nullptr);
    }
    const double seconds = static_cast<double>(NowNs() - start) / 1e9;
    std::printf("%.0f\n", static_cast<double>(sent) / seconds);
    ::close(descriptor);
    return 0;
}

// A bare recvfrom loop on a port the system picks, with a 4 MiB queue, until
// killed. Writes the port to standard output first.
int RunBareReceiver() {
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM, 0);
    int queue = 4 * 1024 * 1024;
    if (::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUFFORCE, &queue, sizeof queue) != 0) {
        ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    socklen_t length = sizeof local;
    if (::bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        std::perror("bind");
        return 1;
    }
    std::printf("%d\n", ntohs(local.sin_port));
    std::fflush(stdout);
    char buffer[2048];
    for (;;) {
        ::recvfrom(descriptor, buffer, sizeof buffer, 0, nullptr, nullptr);
    }
}

std::string SelfPath() {
    char path[4096];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string("flood_bench");
}

// Starts a child; with output set, its standard output goes to a pipe whose
// reading end is returned there.
pid_t Spawn(const std::vector<std::string>& arguments, int* output = nullptr) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeEnds[2] = {-1, -1};
    if (output != nullptr && ::pipe(pipeEnds) == 0) {
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    }
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (output != nullptr) {
        ::close(pipeEnds[1]);
        *output = pipeEnds[0];
    }
    return failed != 0 ? -1 : pid;
}

// ---- kernel figures ------------------------------------------------------

struct SocketCounters {
    std::uint64_t receiveQueue = 0;
    std::uint64_t drops = 0;
};

// The socket bound to port in the kernel's UDP table.
std::optional<SocketCounters> ReadCounters(int port) {
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        const auto colon = local.find(':');
        if (colon == std::string::npos || std::stoi(local.substr(colon + 1), nullptr, 16) != port) {
            continue;
        }
        SocketCounters counters;
        counters.receiveQueue = std::stoull(queues.substr(queues.find(':') + 1), nullptr, 16);
        std::string field;
        std::vector<std::string> rest;
        while (fields >> field) {
            rest.push_back(field);
        }
        if (!rest.empty()) {
            counters.drops = std::stoull(rest.back());
        }
        return counters;
    }
    return std::nullopt;
}

struct ProcessFigures {
    double cpuSeconds = 0;
    double residentMiB = 0;
};

ProcessFigures ReadProcess(pid_t pid) {
    ProcessFigures figures;
    const long ticks = sysconf(_SC_CLK_TCK);
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string content((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = content.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(content.substr(close + 2));
        std::vector<std::string> values;
        std::string value;
        while (fields >> value) {
            values.push_back(value);
        }
        // utime and stime are fields 14 and 15; 3 is the first after ')'.
        if (values.size() > 12) {
            figures.cpuSeconds =
                static_cast<double>(std::stoull(values[11]) + std::stoull(values[12])) / static_cast<double>(ticks);
        }
    }
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    std::uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    figures.residentMiB =
        static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
    return figures;
}

// ---- the measurement -----------------------------------------------------

// Runs the event loop (when there is one in this process) until done says so.
using Pump = std::function<void(int milliseconds)>;

struct StepResult {
    int rate;
    double achievedRate;
    std::int64_t sent;
    std::uint64_t drops;
};

// Floods port with count datagrams at rate and returns the drops the kernel
// counted for it, once its queue has drained.
StepResult FloodStep(int port, int size, int rate, std::int64_t count, const Pump& pump) {
    const std::uint64_t dropsBefore = ReadCounters(port).value_or(SocketCounters{}).drops;
    int output = -1;
    const pid_t sender = Spawn(
        {SelfPath(), "--send", std::to_string(port), std::to_string(size), std::to_string(rate), std::to_string(count)},
        &output);
    int status = 0;
    while (waitpid(sender, &status, WNOHANG) == 0) {
        pump(5);
    }
    char achieved[64] = {};
    if (output >= 0) {
        const ssize_t length = ::read(output, achieved, sizeof achieved - 1);
        achieved[length > 0 ? length : 0] = '\0';
        ::close(output);
    }
    // Let the receiver drain what is queued.
    for (int wait = 0; wait < 400; ++wait) {
        const auto counters = ReadCounters(port);
        if (!counters || counters->receiveQueue == 0) {
            break;
        }
        pump(5);
    }
    pump(50);
    const std::uint64_t dropsAfter = ReadCounters(port).value_or(SocketCounters{}).drops;
    return {rate, std::atof(achieved), count, dropsAfter - dropsBefore};
}

// The highest rate the sender achieved without a drop, below the first step
// that lost datagrams. A step the sender could not pace counts at the rate it
// reached, so the figure never claims more than was sent.
double HighestZeroDropRate(const char* who, int port, int size, double secondsPerStep, const Pump& pump) {
    double best = 0;
    bool dropped = false;
    for (const int rate : Rates) {
        const auto count = static_cast<std::int64_t>(rate * secondsPerStep);
        const StepResult step = FloodStep(port, size, rate, count, pump);
        std::printf("  %-8s %4d bytes, paced %7d/s, sent at %7.0f/s: %9" PRId64 " sent, %8" PRIu64
                    " dropped (%.4f%%)\n",
                    who, size, rate, step.achievedRate, step.sent, step.drops,
                    100.0 * static_cast<double>(step.drops) / static_cast<double>(step.sent));
        std::fflush(stdout);
        dropped = dropped || step.drops != 0;
        if (!dropped) {
            best = std::max(best, std::min<double>(rate, step.achievedRate));
        }
    }
    return best;
}

// Printed as the run's last line.
std::function<void()> atExit;

struct Figures {
    double zeroDropRate[2] = {0, 0};
    double bareZeroDropRate[2] = {0, 0};
    double cpuMicroseconds[2] = {0, 0};
    double bareCpuMicroseconds[2] = {0, 0};
    double worstLatenessMs = 0;
    double residentBeforeMiB = 0;
    double residentAfterMiB = 0;
    std::int64_t millionSent = 0;
    std::uint64_t millionDrops = 0;
};

const int Sizes[2] = {64, 1400};

// CPU time of a process per datagram while it takes a paced flood.
double CpuPerDatagram(int port, pid_t receiver, int size, int rate, double seconds, const Pump& pump) {
    const ProcessFigures before = ReadProcess(receiver);
    const auto count = static_cast<std::int64_t>(rate * seconds);
    FloodStep(port, size, rate, count, pump);
    const ProcessFigures after = ReadProcess(receiver);
    return (after.cpuSeconds - before.cpuSeconds) * 1e6 / static_cast<double>(count);
}

void PrintJson(const Figures& figures) {
    std::printf(
        "{\"zero_drop_rate\": {\"64\": %.0f, \"1400\": %.0f}, "
        "\"bare_zero_drop_rate\": {\"64\": %.0f, \"1400\": %.0f}, "
        "\"cpu_us_per_datagram_at_5000\": {\"64\": %.2f, \"1400\": %.2f}, "
        "\"bare_cpu_us_per_datagram_at_5000\": {\"64\": %.2f, \"1400\": %.2f}, "
        "\"worst_timer_lateness_ms\": %.1f, \"resident_before_mib\": %.2f, \"resident_after_mib\": %.2f, "
        "\"datagrams_for_memory\": %" PRId64 ", \"drops_for_memory\": %" PRIu64 "}\n",
        figures.zeroDropRate[0], figures.zeroDropRate[1], figures.bareZeroDropRate[0], figures.bareZeroDropRate[1],
        figures.cpuMicroseconds[0], figures.cpuMicroseconds[1], figures.bareCpuMicroseconds[0],
        figures.bareCpuMicroseconds[1], figures.worstLatenessMs, figures.residentBeforeMiB, figures.residentAfterMiB,
        figures.millionSent, figures.millionDrops);
}

int RunMeasurements(int port, pid_t receiver, const Pump& pump, const std::function<double()>& worstLatenessMs,
                    const std::function<void()>& resetLateness, double secondsPerStep, std::int64_t millionCount,
                    bool json) {
    std::printf("Receiver: pid %d, port %d\n", static_cast<int>(receiver), port);
    Figures figures;
    for (int i = 0; i < 2; ++i) {
        resetLateness();
        figures.zeroDropRate[i] = HighestZeroDropRate("wirelark", port, Sizes[i], secondsPerStep, pump);
        figures.worstLatenessMs = std::max(figures.worstLatenessMs, worstLatenessMs());
        std::printf("  highest zero-drop rate, %d bytes: %.0f/s; longest lateness of a 10 ms timer: %.1f ms\n",
                    Sizes[i], figures.zeroDropRate[i], worstLatenessMs());
    }

    // Long enough that the clock ticks of the process times (10 ms) blur the
    // figure by a fraction of a microsecond.
    const double cpuSeconds = secondsPerStep >= 3.0 ? 10.0 : 2.0;
    for (int i = 0; i < 2; ++i) {
        figures.cpuMicroseconds[i] = CpuPerDatagram(port, receiver, Sizes[i], 5000, cpuSeconds, pump);
    }

    // Memory before and after a million datagrams.
    const ProcessFigures memoryBefore = ReadProcess(receiver);
    resetLateness();
    const StepResult million =
        FloodStep(port, 64, std::max(static_cast<int>(figures.zeroDropRate[0]), 20000), millionCount, pump);
    const ProcessFigures memoryAfter = ReadProcess(receiver);
    figures.residentBeforeMiB = memoryBefore.residentMiB;
    figures.residentAfterMiB = memoryAfter.residentMiB;
    figures.millionSent = million.sent;
    figures.millionDrops = million.drops;
    figures.worstLatenessMs = std::max(figures.worstLatenessMs, worstLatenessMs());
    std::printf("Resident memory: %.1f MiB before, %.1f MiB after %" PRId64 " datagrams (%" PRIu64
                " dropped); change %+.2f MiB; timer lateness %.1f ms\n",
                memoryBefore.residentMiB, memoryAfter.residentMiB, million.sent, million.drops,
                memoryAfter.residentMiB - memoryBefore.residentMiB, worstLatenessMs());

    // The machine's limit, in the same run: a bare recvfrom loop on the same
    // floods.
    int bareOutput = -1;
    const pid_t bare = Spawn({SelfPath(), "--bare"}, &bareOutput);
    char barePortText[16] = {};
    const ssize_t length = ::read(bareOutput, barePortText, sizeof barePortText - 1);
    ::close(bareOutput);
    const int barePort = length > 0 ? std::atoi(barePortText) : 0;
    const Pump sleepPump = [&](int milliseconds) {
        pump(0);
        usleep(static_cast<useconds_t>(milliseconds) * 1000);
    };
    for (int i = 0; i < 2; ++i) {
        figures.bareZeroDropRate[i] = HighestZeroDropRate("bare", barePort, Sizes[i], secondsPerStep, sleepPump);
        figures.bareCpuMicroseconds[i] = CpuPerDatagram(barePort, bare, Sizes[i], 5000, cpuSeconds, sleepPump);
    }
    kill(bare, SIGTERM);
    waitpid(bare, nullptr, 0);

    for (int i = 0; i < 2; ++i) {
        std::printf("Zero-drop rate, %4d bytes: wirelark %.0f/s, bare recvfrom loop %.0f/s, ratio %.2f\n", Sizes[i],
                    figures.zeroDropRate[i], figures.bareZeroDropRate[i],
                    figures.bareZeroDropRate[i] > 0 ? figures.zeroDropRate[i] / figures.bareZeroDropRate[i] : 0.0);
    }
    for (int i = 0; i < 2; ++i) {
        std::printf(
            "CPU per datagram at 5000/s, %4d bytes: wirelark %.2f us, bare recvfrom loop %.2f us, ratio %.2f\n",
            Sizes[i], figures.cpuMicroseconds[i], figures.bareCpuMicroseconds[i],
            figures.bareCpuMicroseconds[i] > 0 ? figures.cpuMicroseconds[i] / figures.bareCpuMicroseconds[i] : 0.0);
    }
    std::printf("Longest lateness of a 10 ms timer during the floods: %.1f ms\n", figures.worstLatenessMs);
    if (json) {
        // Last, on a line of its own, for a script to take.
        atExit = [figures] { PrintJson(figures); };
    }
    return 0;
}

int MeasureInProcess(int argc, char** argv, double secondsPerStep, std::int64_t millionCount, bool json) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QTemporaryDir configDir;
    QApplication application(argc, argv);
    InitWirelarkResources();

    // The terminal in "Hex-Ascii with Packet Boundary" on a port the system
    // picks: its stored port is one this process holds, and port 0 is typed
    // once that failed.
    QUdpSocket heldPort;
    heldPort.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress);
    TerminalServices services = TerminalApp::RealServices().terminal;
    services.dialogs.showMessage = [](QWidget*, const QString&) {};
    services.settings = SettingsLocation::File(configDir.filePath(QStringLiteral("WIRELARK.conf")));
    {
        QSettings settings(services.settings.iniFile, QSettings::IniFormat);
        settings.setValue("Settings/Lport", QString::number(heldPort.localPort()));
        settings.setValue("Settings/Flags", QString::number(1 << 8));
    }
    TerminalDialog dialog(services);
    dialog.controlAs<LineEdit>(TerminalControl::LocalPort)->setText(QStringLiteral("0"));
    dialog.OnLocalPortKillFocus();
    dialog.show();
    if (dialog.socket() == nullptr) {
        std::fprintf(stderr, "the terminal could not listen\n");
        return 1;
    }
    const int port = dialog.socket()->boundPort();

    // A 10 ms timer whose lateness shows how long the window was frozen.
    QElapsedTimer clock;
    clock.start();
    qint64 lastTick = clock.nsecsElapsed();
    double worstLateness = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worstLateness = std::max(worstLateness, static_cast<double>(now - lastTick) / 1e6 - 10.0);
        lastTick = now;
    });
    ticker.start(10);

    // Runs the event loop for a while, sleeping in it like the program does.
    const Pump pump = [](int milliseconds) {
        QEventLoop loop;
        QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
        loop.exec();
    };
    const int result = RunMeasurements(
        port, getpid(), pump, [&] { return worstLateness; },
        [&] {
            worstLateness = 0;
            lastTick = clock.nsecsElapsed();
        },
        secondsPerStep, millionCount, json);
    auto* pane = dialog.controlAs<HistoryView>(TerminalControl::HistoryPane);
    pane->Flush();
    const bool exact =
        pane->model().Text({}, pane->model().EndPosition()) ==
        QString::fromLocal8Bit(dialog.history().c_str()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    std::printf("Pane shows exactly the history text after the flood: %s (%d pane updates applied, longest %lld ms)\n",
                exact ? "yes" : "NO", pane->appliedUpdates(), static_cast<long long>(pane->longestUpdateMs()));
    if (atExit) {
        atExit();
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> arguments(argv, argv + argc);
    if (arguments.size() == 6 && arguments[1] == "--send") {
        return RunSender(std::stoi(arguments[2]), std::stoi(arguments[3]), std::stoi(arguments[4]),
                         std::stoll(arguments[5]));
    }
    if (arguments.size() == 2 && arguments[1] == "--bare") {
        return RunBareReceiver();
    }
    const bool quick = std::find(arguments.begin(), arguments.end(), "--quick") != arguments.end();
    const bool json = std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
    const double secondsPerStep = quick ? 0.5 : 3.0;
    const std::int64_t millionCount = quick ? 100000 : 1000000;
    int port = 0;
    pid_t pid = 0;
    for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--port") {
            port = std::stoi(arguments[i + 1]);
        } else if (arguments[i] == "--pid") {
            pid = std::stoi(arguments[i + 1]);
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (port != 0 && pid != 0) {
        std::printf("Measuring a running wirelark (timer lateness cannot be seen from outside).\n");
        const Pump sleepPump = [](int milliseconds) { usleep(static_cast<useconds_t>(milliseconds) * 1000); };
        const int result = RunMeasurements(
            port, pid, sleepPump, [] { return 0.0; }, [] {}, secondsPerStep, millionCount, json);
        if (atExit) {
            atExit();
        }
        return result;
    }
    return MeasureInProcess(argc, argv, secondsPerStep, millionCount, json);
}
