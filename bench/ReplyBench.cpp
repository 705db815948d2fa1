// Ping-pong through reply rules: how long a request on 127.0.0.1 waits for
// its answer from a real terminal window (offscreen, "Hex-Ascii with Packet
// Boundary", sent datagrams shown, the pane live) and from `wirelark listen
// --rules` in a process of its own, both answering by regular expressions'
// rules, against a bare C recvfrom/sendto echo loop in another process, in
// the same run. Requests go at a steady rate from a thread of their own, to
// the three in turns; the median and the 99th percentile of the answer
// times are printed for each, beside their targets against the echo loop's.
//
//   reply_bench [--rates 1000,10000] [--count N] [--turn N]
#include "bench/EchoLoop.h"
#include "bench/flood/BenchWindow.h"
#include "bench/flood/ChildProcess.h"
#include "resources/Resources.h"
#include "ui/endpoint/TerminalSocket.h"
#include "ui/terminal/TerminalDialog.h"
#include "ui/terminal/TerminalReplies.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int Targets = 3;
// The targets, in the order of their turns.
constexpr std::array<const char*, Targets> TargetNames = {"bare C echo loop", "wirelark window",
                                                          "wirelark listen --rules"};
constexpr double MedianTarget = 1.2;
constexpr double PercentileTarget = 2.0;

struct Figures {
    double medianUs = 0;
    double p99Us = 0;
    int answered = 0;
    int sent = 0;
};

// Sends "ping N" at rate a second on 127.0.0.1, count times to each port,
// and times each answer, which names the same N after its first space. The
// targets take turns of block requests, so that all meet the same load of
// the machine over the run; the first tenth of each one's requests warms up
// and is not counted. first numbers the requests apart from earlier runs.
std::array<Figures, Targets> PingPong(const std::array<int, Targets>& ports, int rate, int count, int block,
                                      int first) {
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM, 0);
    // Room for a turn's answers while the thread sends.
    const int queue = 4 << 20;
    ::setsockopt(descriptor, SOL_SOCKET, SO_RCVBUF, &queue, sizeof queue);
    std::array<sockaddr_in, Targets> destinations{};
    for (std::size_t target = 0; target < Targets; ++target) {
        destinations[target] = Loopback(ports[target]);
    }
    const int total = Targets * count;
    const auto targetOf = [block](int index) { return index / block % Targets; };
    // The place of a request among its target's own.
    const auto placeOf = [block](int index) { return index / (Targets * block) * block + index % block; };
    std::vector<std::int64_t> sentAt(static_cast<std::size_t>(total), 0);
    std::array<std::vector<double>, Targets> times;
    const std::int64_t interval = 1'000'000'000 / rate;
    const std::int64_t start = NowNs();
    const int warmUp = count / 10;
    int next = 0;
    // Answers are waited for until half a second after the last request.
    while (NowNs() < start + interval * total + 500'000'000) {
        const std::int64_t now = NowNs();
        if (next < total && now >= start + interval * next) {
            const std::string request = "ping " + std::to_string(first + next);
            const sockaddr_in& destination = destinations[static_cast<std::size_t>(targetOf(next))];
            sentAt[static_cast<std::size_t>(next)] = NowNs();
            ::sendto(descriptor, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&destination),
                     sizeof destination);
            ++next;
            continue;
        }
        // Waits to the nanosecond: a wait of whole milliseconds would spin
        // through the last one before every request, and take a core from
        // the receivers being measured.
        const std::int64_t due = next < total ? start + interval * next : now + 10'000'000;
        const std::int64_t wait = std::max<std::int64_t>(0, due - now);
        const timespec timeout{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
        pollfd readable{descriptor, POLLIN, 0};
        if (::ppoll(&readable, 1, &timeout, nullptr) <= 0) {
            continue;
        }
        char answer[2048];
        const ssize_t size = ::recv(descriptor, answer, sizeof answer - 1, 0);
        const std::int64_t arrived = NowNs();
        if (size <= 0) {
            continue;
        }
        answer[size] = '\0';
        const char* number = std::strchr(answer, ' ');
        const int index = number != nullptr ? std::atoi(number + 1) - first : -1;
        if (index >= 0 && index < next && placeOf(index) >= warmUp) {
            times[static_cast<std::size_t>(targetOf(index))].push_back(
                static_cast<double>(arrived - sentAt[static_cast<std::size_t>(index)]) / 1000.0);
        }
    }
    ::close(descriptor);
    std::array<Figures, Targets> figures;
    for (std::size_t target = 0; target < Targets; ++target) {
        std::vector<double>& answered = times[target];
        figures[target].sent = count - warmUp;
        figures[target].answered = static_cast<int>(answered.size());
        if (!answered.empty()) {
            std::sort(answered.begin(), answered.end());
            figures[target].medianUs = answered[answered.size() / 2];
            figures[target].p99Us = answered[std::min(answered.size() - 1, answered.size() * 99 / 100)];
        }
    }
    return figures;
}

const char* Verdict(bool met) {
    return met ? "met" : "missed";
}

void Print(int rate, const std::array<Figures, Targets>& figures) {
    const Figures& echo = figures[0];
    std::printf("at %d requests a second:\n", rate);
    std::printf("  %-24s median %8.1f us, 99th percentile %8.1f us, %d of %d answered\n", TargetNames[0],
                echo.medianUs, echo.p99Us, echo.answered, echo.sent);
    for (std::size_t target = 1; target < Targets; ++target) {
        const Figures& one = figures[target];
        const double median = echo.medianUs > 0 ? one.medianUs / echo.medianUs : 0;
        const double p99 = echo.p99Us > 0 ? one.p99Us / echo.p99Us : 0;
        std::printf(
            "  %-24s median %8.1f us (%.2f of the echo loop's, target at most %.1f: %s), 99th percentile %8.1f us "
            "(%.2f, target at most %.0f: %s), %d of %d answered (target all: %s)\n",
            TargetNames[target], one.medianUs, median, MedianTarget, Verdict(median <= MedianTarget), one.p99Us, p99,
            PercentileTarget, Verdict(p99 <= PercentileTarget), one.answered, one.sent,
            Verdict(one.answered == one.sent));
    }
    std::fflush(stdout);
}

// A rule for each pair of last digits, so that no rule's limit of 1,000
// replies a second holds a request back at 10,000 a second, a third of them
// to each target.
std::string Rules() {
    std::string rules = R"({"wirelark": 1, "rules": [)";
    for (int pair = 0; pair < 5; ++pair) {
        const std::string digits = std::to_string(2 * pair) + std::to_string(2 * pair + 1);
        rules += std::string(pair == 0 ? "" : ",") + "\n  {\"name\": \"pong" + digits +
                 "\", \"match\": {\"regex\": \"^ping ([0-9]*[" + digits +
                 "])$\"}, \"reply\": {\"form\": \"text\", \"data\": \"pong $1\"}}";
    }
    return rules + "]}\n";
}

std::string ReadFile(const char* path) {
    std::ifstream file(path);
    std::string text;
    std::getline(file, text);
    return text;
}

// `wirelark listen --rules` in a process of its own, printing to /dev/null
// as a script that keeps its own log would; its port, or nothing.
std::unique_ptr<ChildProcess> StartListen(const std::string& rulesPath, const std::string& configHome, int& port) {
    const std::filesystem::path program =
        std::filesystem::path(SelfPath()).parent_path().parent_path() / "bin" / "wirelark";
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "XDG_CONFIG_HOME=", 16) != 0) {
            environment.emplace_back(*variable);
        }
    }
    environment.push_back("XDG_CONFIG_HOME=" + configHome);
    std::string failure;
    auto child = ChildProcess::Start(
        {program.string(), "listen", "--port", "0", "--format", "hex-boundary", "--rules", rulesPath}, environment,
        {false, false, true, true}, &failure);
    if (!child) {
        std::fprintf(stderr, "%s\n", failure.c_str());
        return nullptr;
    }
    while (const auto line = child->ReadErrorLine(5000)) {
        const auto at = line->find("listening on UDP port ");
        if (at != std::string::npos) {
            port = std::atoi(line->c_str() + at + 22);
            return child;
        }
    }
    std::fprintf(stderr, "wirelark listen did not listen\n");
    return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> rates = {1000, 10000};
    int count = 10000;
    int block = 500;
    for (int index = 1; index + 1 < argc; index += 2) {
        if (std::strcmp(argv[index], "--rates") == 0) {
            rates.clear();
            for (const char* rate = argv[index + 1]; rate != nullptr && *rate != '\0';) {
                rates.push_back(std::max(1, std::atoi(rate)));
                rate = std::strchr(rate, ',');
                rate = rate != nullptr ? rate + 1 : nullptr;
            }
        } else if (std::strcmp(argv[index], "--count") == 0) {
            count = std::max(10, std::atoi(argv[index + 1]));
        } else if (std::strcmp(argv[index], "--turn") == 0) {
            block = std::max(1, std::atoi(argv[index + 1]));
        }
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    ::signal(SIGPIPE, SIG_IGN);
    std::printf("user %u, net.core.rmem_max %s, load average %s\n", ::getuid(),
                ReadFile("/proc/sys/net/core/rmem_max").c_str(), ReadFile("/proc/loadavg").c_str());
    std::printf("%d requests to each of the three at each rate on 127.0.0.1, in turns of %d, the first tenth of "
                "each to warm up\n",
                count, block);
    std::fflush(stdout);

    // Started before the window's process has any thread of its own.
    const EchoLoop echo;
    const int echoPort = echo.port();

    int status = 0;
    {
        QTemporaryDir configDir;
        QApplication application(argc, argv);
        InitWirelarkResources();
        const std::string rulesPath = configDir.filePath(QStringLiteral("wirelark-rules.json")).toStdString();
        {
            std::ofstream rules(rulesPath);
            rules << Rules();
        }
        int listenPort = 0;
        auto listen = StartListen(rulesPath, configDir.path().toStdString(), listenPort);
        // "Hex-Ascii with Packet Boundary", sent datagrams shown.
        const std::unique_ptr<TerminalDialog> window =
            OpenBenchWindow(configDir.path(), 1 << 8 | 1 << 16, true);
        TerminalDialog& dialog = *window;
        if (!listen || dialog.socket() == nullptr || !dialog.replies().isReplying()) {
            std::fprintf(stderr, "the terminal could not listen or does not answer\n");
            status = 1;
        }
        for (std::size_t run = 0; status == 0 && run < rates.size(); ++run) {
            const std::array<int, Targets> ports{echoPort, dialog.socket()->boundPort(), listenPort};
            std::atomic<bool> done = false;
            std::array<Figures, Targets> figures;
            std::thread client([&] {
                figures = PingPong(ports, rates[run], count, block, static_cast<int>(run) * Targets * count);
                done = true;
            });
            QEventLoop loop;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, [&] {
                if (done) {
                    loop.quit();
                }
            });
            poll.start(10);
            loop.exec();
            client.join();
            Print(rates[run], figures);
        }
        if (listen) {
            listen->Stop(SIGTERM, 5000);
        }
    }
    return status;
}
