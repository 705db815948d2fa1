// Ping-pong through a reply rule: how long a request on 127.0.0.1 waits for
// its answer from a real terminal window (offscreen, "Hex-Ascii with Packet
// Boundary", sent datagrams shown, the pane live) that answers by a regular
// expression's rule, against a bare C echo loop in another process, in the
// same run. Requests go at a steady rate from a thread of their own, to the
// two in turns; the median and the 99th percentile of the answer times are
// printed for both, with their ratios.
//
//   reply_bench [--rate N] [--count N] [--turn N]
#include "bench/EchoLoop.h"
#include "resources/Resources.h"
#include "ui/app/TerminalApp.h"
#include "ui/dialogkit/LineEdit.h"
#include "ui/endpoint/TerminalSocket.h"
#include "ui/terminal/TerminalDialog.h"
#include "ui/terminal/TerminalReplies.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QUdpSocket>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

std::int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

struct Figures {
    double medianUs = 0;
    double p99Us = 0;
    int answered = 0;
    int sent = 0;
};

// Sends "ping N" at rate a second on 127.0.0.1, count times to each of the
// two ports, and times each answer, which names the same N after its first
// space. The two take turns of block requests, so that both meet the same
// load of the machine over the run; the first tenth of each one's requests
// warms up and is not counted.
std::array<Figures, 2> PingPong(const std::array<int, 2>& ports, int rate, int count, int block) {
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM, 0);
    const std::array<sockaddr_in, 2> destinations{Loopback(ports[0]), Loopback(ports[1])};
    const int total = 2 * count;
    const auto targetOf = [block](int index) { return index / block % 2; };
    // The place of a request among its target's own.
    const auto placeOf = [block](int index) { return index / (2 * block) * block + index % block; };
    std::vector<std::int64_t> sentAt(static_cast<std::size_t>(total), 0);
    std::array<std::vector<double>, 2> times;
    const std::int64_t interval = 1'000'000'000 / rate;
    const std::int64_t start = NowNs();
    const int warmUp = count / 10;
    int next = 0;
    // Answers are waited for until half a second after the last request.
    while (NowNs() < start + interval * total + 500'000'000) {
        const std::int64_t now = NowNs();
        if (next < total && now >= start + interval * next) {
            const std::string request = "ping " + std::to_string(next);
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
        const int index = number != nullptr ? std::atoi(number + 1) : -1;
        if (index >= 0 && index < next && placeOf(index) >= warmUp) {
            times[static_cast<std::size_t>(targetOf(index))].push_back(
                static_cast<double>(arrived - sentAt[static_cast<std::size_t>(index)]) / 1000.0);
        }
    }
    ::close(descriptor);
    std::array<Figures, 2> figures;
    for (std::size_t target = 0; target < 2; ++target) {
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

void Print(const char* what, const Figures& figures) {
    std::printf("%-34s median %8.1f us, 99th percentile %8.1f us, %d of %d answered\n", what, figures.medianUs,
                figures.p99Us, figures.answered, figures.sent);
}

constexpr const char* Rules = R"-({"wirelark": 1, "rules": [
  {"name": "pong", "match": {"regex": "^ping ([0-9]+)"}, "reply": {"form": "text", "data": "pong $1"}}]}
)-";

// The terminal window answering by the rule, and the echo loop on echoPort,
// while the client runs.
std::array<Figures, 2> Measure(int argc, char** argv, int echoPort, int rate, int count, int block) {
    QTemporaryDir configDir;
    QApplication application(argc, argv);
    InitWirelarkResources();
    QUdpSocket heldPort;
    heldPort.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress);
    TerminalServices services = TerminalApp::RealServices().terminal;
    services.dialogs.showMessage = [](QWidget*, const QString&) {};
    services.settings = SettingsLocation::File(configDir.filePath(QStringLiteral("WIRELARK.conf")));
    {
        QSettings settings(services.settings.iniFile, QSettings::IniFormat);
        settings.setValue("Settings/Lport", QString::number(heldPort.localPort()));
        settings.setValue("Settings/Flags", QString::number(1 << 8 | 1 << 16));
        settings.setValue("Options/ReplyRules", QStringLiteral("true"));
        QFile rules(configDir.filePath(QStringLiteral("wirelark-rules.json")));
        rules.open(QIODevice::WriteOnly);
        rules.write(Rules);
    }
    TerminalDialog dialog(services);
    dialog.controlAs<LineEdit>(TerminalControl::LocalPort)->setText(QStringLiteral("0"));
    dialog.OnLocalPortKillFocus();
    dialog.show();
    if (dialog.socket() == nullptr || !dialog.replies().isReplying()) {
        std::fprintf(stderr, "the terminal could not listen or does not answer\n");
        std::exit(1);
    }
    const int port = dialog.socket()->boundPort();
    std::atomic<bool> done = false;
    std::array<Figures, 2> figures;
    std::thread client([&] {
        figures = PingPong({echoPort, port}, rate, count, block);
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
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    int rate = 1000;
    int count = 10000;
    int block = 500;
    for (int index = 1; index + 1 < argc; index += 2) {
        if (std::strcmp(argv[index], "--rate") == 0) {
            rate = std::max(1, std::atoi(argv[index + 1]));
        } else if (std::strcmp(argv[index], "--count") == 0) {
            count = std::max(10, std::atoi(argv[index + 1]));
        } else if (std::strcmp(argv[index], "--turn") == 0) {
            block = std::max(1, std::atoi(argv[index + 1]));
        }
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    std::printf("%d requests to each at %d a second on 127.0.0.1, in turns of %d, the first tenth of each to warm up\n",
                count, rate, block);

    // Started before the window's process has any thread of its own.
    const EchoLoop echo;
    const auto [bare, window] = Measure(argc, argv, echo.port(), rate, count, block);
    Print("bare C echo loop:", bare);
    Print("wirelark window, regex rule:", window);
    if (bare.medianUs > 0 && bare.p99Us > 0) {
        std::printf("ratio to the bare loop: median %.2f, 99th percentile %.2f (target: at most 2)\n",
                    window.medianUs / bare.medianUs, window.p99Us / bare.p99Us);
    }
    return 0;
}
