// The times Wirelark gives, against what the system's own stamps say, with a
// bare C echo loop on 127.0.0.1 in a process of its own answering:
//
// 1. `wirelark send --repeat N --interval 1 --wait-reply 0.5 --json`: how many
//    replies carry "rtt_ms", whether every one is at least 0, and their median
//    beside the median a bare C client measures against the same echo with
//    the system's transmit and receive stamps (SO_TIMESTAMPING), at the same
//    pace.
// 2. `wirelark run` of a sequence whose expect has "within_ms": 2, RUNS times:
//    how many runs pass, and the largest gap between a step's "after X ms"
//    and the reply's "rtt_ms", the stamps' difference.
//
//   times_bench [--count N] [--runs N]
//
// Run it as the user who measures (not root), for example under
// `setpriv --reuid=nobody --regid=nogroup --clear-groups`.
#include "bench/EchoLoop.h"
#include "bench/flood/ChildProcess.h"

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr std::int64_t NanosecondsPerMicrosecond = 1'000;
constexpr std::int64_t NanosecondsPerMillisecond = 1'000'000;
// The pace of both clients: a request every millisecond.
constexpr std::int64_t IntervalNs = NanosecondsPerMillisecond;
// How long a bare request waits for its answer and its transmit stamp.
constexpr int AnswerWaitMs = 100;
// The targets, and the expect's time.
constexpr double MostMedianGapUs = 20.0;
constexpr double ExpectWithinUs = 2'000.0;
// Runs whose verdict differs from the echo loop's stamps that are shown one
// by one.
constexpr int MostRunsShown = 10;
constexpr const char* Sequence = R"({"wirelark": 1, "entries": [
  {"name": "tight", "steps": [
    {"send": {"form": "text", "data": "ping"}},
    {"expect": {"contains": "ping", "within_ms": 2}}]}]}
)";

// The bare client: a socket that has the system stamp what it sends and
// receives (SO_TIMESTAMPING, software stamps).
class BareClient {
public:
    explicit BareClient(int port) : echo_(Loopback(port)), descriptor_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        StampEverything(descriptor_);
    }
    ~BareClient() { ::close(descriptor_); }
    BareClient(const BareClient&) = delete;
    BareClient& operator=(const BareClient&) = delete;

    // One request, timed from the system's transmit stamp to its answer's
    // receive stamp, in microseconds; nothing when either did not come.
    std::optional<double> RoundTrip() {
        // Told apart from wirelark's "ping" by the echo loop's stamps.
        const char request[] = "bare";
        ::sendto(descriptor_, request, sizeof request - 1, 0, reinterpret_cast<const sockaddr*>(&echo_), sizeof echo_);
        std::optional<std::int64_t> sent;
        std::optional<std::int64_t> received;
        const std::int64_t giveUp = NowNs() + AnswerWaitMs * NanosecondsPerMillisecond;
        while ((!sent || !received) && NowNs() < giveUp) {
            pollfd ready{descriptor_, POLLIN, 0};
            if (::poll(&ready, 1, AnswerWaitMs) <= 0) {
                continue;
            }
            char data[2048];
            char control[512];
            iovec vector{data, sizeof data};
            msghdr message{};
            message.msg_iov = &vector;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            // The transmit stamp waits in the error queue.
            if ((ready.revents & POLLERR) != 0 && ::recvmsg(descriptor_, &message, MSG_ERRQUEUE) >= 0) {
                sent = SoftwareStamp(message);
                continue;
            }
            if ((ready.revents & POLLIN) != 0 && ::recvmsg(descriptor_, &message, 0) >= 0) {
                received = SoftwareStamp(message);
            }
        }
        if (!sent || !received) {
            return std::nullopt;
        }
        return static_cast<double>(*received - *sent) / NanosecondsPerMicrosecond;
    }

private:
    sockaddr_in echo_;
    int descriptor_;
};

// count requests of the bare client, one a millisecond: their answer times.
std::vector<double> BareRoundTrips(int port, int count) {
    BareClient client(port);
    std::vector<double> times;
    const std::int64_t start = NowNs();
    for (int index = 0; index < count; ++index) {
        const std::int64_t wait = std::max<std::int64_t>(0, start + IntervalNs * index - NowNs());
        const timespec pause{static_cast<time_t>(wait / 1'000'000'000), static_cast<long>(wait % 1'000'000'000)};
        ::nanosleep(&pause, nullptr);
        if (const auto time = client.RoundTrip()) {
            times.push_back(*time);
        }
    }
    return times;
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// "0.045" after key in a line, in microseconds; nothing when the line has no
// such number.
std::optional<std::int64_t> MillisecondsAfter(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(key);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const char* text = line.c_str() + at + key.size();
    char* end = nullptr;
    const long long whole = std::strtoll(text, &end, 10);
    if (end == text || *end != '.' || std::strlen(end) < 4) {
        return std::nullopt;
    }
    const long long fraction = std::strtoll(std::string(end + 1, 3).c_str(), nullptr, 10);
    return whole < 0 ? whole * 1000 - fraction : whole * 1000 + fraction;
}

// What a program printed, line by line, and how it ended.
struct Ran {
    std::vector<std::string> output;
    std::vector<std::string> errors;
    int status = -1;
};

Ran RunProgram(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    std::string failure;
    auto child = ChildProcess::Start(arguments, environment, {false, true, true, false}, &failure);
    Ran ran;
    if (!child) {
        std::fprintf(stderr, "times_bench: %s\n", failure.c_str());
        return ran;
    }
    while (const auto line = child->ReadLine(30'000)) {
        ran.output.push_back(*line);
    }
    while (const auto line = child->ReadErrorLine(30'000)) {
        ran.errors.push_back(*line);
    }
    const auto status = child->Wait(30'000);
    ran.status = status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    return ran;
}

std::string WirelarkPath() {
    // The program is built into bin/ beside bench/ in the build tree.
    const std::string self = SelfPath();
    const std::string bench = self.substr(0, self.rfind('/'));
    return bench.substr(0, bench.rfind('/')) + "/bin/wirelark";
}

std::string ReadSystemValue(const char* path) {
    std::ifstream file(path);
    std::string value;
    std::getline(file, value);
    return value.empty() ? "unknown" : value;
}

void MeasureReplyTimes(const std::string& program, const std::vector<std::string>& environment, EchoLoop& echo,
                       int count) {
    std::printf("\n1. %d requests, one a millisecond, to the echo loop\n", count);
    const std::vector<double> bare = BareRoundTrips(echo.port(), count);
    const std::vector<double> bareByTheEcho = echo.TakeRoundTrips('b', bare.size());
    const Ran sent = RunProgram({program, "send", "127.0.0.1:" + std::to_string(echo.port()), "--repeat",
                                 std::to_string(count), "--interval", "1", "--wait-reply", "0.5", "--json", "ping"},
                                environment);
    const std::vector<double> sentByTheEcho = echo.TakeRoundTrips('p', static_cast<std::size_t>(count));
    std::vector<double> timed;
    int replies = 0;
    std::int64_t smallest = 0;
    for (const std::string& line : sent.output) {
        if (line.find("\"direction\": \"rx\"") == std::string::npos) {
            continue;
        }
        ++replies;
        if (const auto roundTrip = MillisecondsAfter(line, "\"rtt_ms\": ")) {
            smallest = timed.empty() ? *roundTrip : std::min(smallest, *roundTrip);
            timed.push_back(static_cast<double>(*roundTrip));
        }
    }
    const double median = Median(timed);
    const double echoMedian = Median(sentByTheEcho);
    std::printf("   wirelark send: %d replies, %zu with rtt_ms (target: all %d), exit status %d\n", replies,
                timed.size(), count, sent.status);
    std::printf("   smallest rtt_ms: %.3f ms (target: at least 0)\n", static_cast<double>(smallest) / 1000);
    std::printf("   median rtt_ms: %.1f us; the same exchanges by the echo loop's own stamps: %.1f us (%zu)\n", median,
                echoMedian, sentByTheEcho.size());
    std::printf("   difference of the medians: %.1f us (target: at most %.0f us)\n", median - echoMedian,
                MostMedianGapUs);
    std::printf(
        "   the bare client, same pace, same echo: median %.1f us by its own stamps, %.1f us by the echo "
        "loop's (%zu of %d answered)\n",
        Median(bare), Median(bareByTheEcho), bare.size(), count);
}

void MeasureExpects(const std::string& program, const std::vector<std::string>& environment, EchoLoop& echo, int runs,
                    const std::string& list) {
    std::printf("\n2. %d runs of a sequence that sends and expects the echo within 2 ms\n", runs);
    int passed = 0;
    int compared = 0;
    std::int64_t largestGap = 0;
    std::vector<double> afters;
    // What the machine allows: each run's exchange by the echo loop's own
    // stamps, and, before each run, one request of the bare client; both
    // judged by the same 2 ms.
    int echoInTime = 0;
    int verdictsApart = 0;
    BareClient client(echo.port());
    int bareInTime = 0;
    for (int run = 0; run < runs; ++run) {
        const auto bare = client.RoundTrip();
        bareInTime += bare && *bare <= ExpectWithinUs ? 1 : 0;
        const Ran ran = RunProgram(
            {program, "run", list, "tight", "--to", "127.0.0.1:" + std::to_string(echo.port()), "--json"}, environment);
        const std::vector<double> byTheEcho = echo.TakeRoundTrips('p', 1);
        const bool echoSaysInTime = !byTheEcho.empty() && byTheEcho.front() <= ExpectWithinUs;
        echoInTime += echoSaysInTime ? 1 : 0;
        passed += ran.status == 0 ? 1 : 0;
        std::optional<std::int64_t> after;
        std::optional<std::int64_t> roundTrip;
        for (const std::string& line : ran.errors) {
            if (line.find("step 2: reply") != std::string::npos) {
                after = MillisecondsAfter(line, " after ");
            }
        }
        for (const std::string& line : ran.output) {
            roundTrip = roundTrip ? roundTrip : MillisecondsAfter(line, "\"rtt_ms\": ");
        }
        if ((ran.status == 0) != echoSaysInTime && ++verdictsApart <= MostRunsShown) {
            std::printf("   run %d ended with %d: by the echo loop's stamps %.1f us, rtt_ms %.3f ms: %s\n", run + 1,
                        ran.status, byTheEcho.empty() ? -1.0 : byTheEcho.front(),
                        roundTrip ? static_cast<double>(*roundTrip) / 1000 : -1.0,
                        ran.errors.empty() ? "" : ran.errors.back().c_str());
        }
        if (after && roundTrip) {
            ++compared;
            afters.push_back(static_cast<double>(*after));
            largestGap = std::max(largestGap, std::abs(*after - *roundTrip));
        }
    }
    std::printf("   passed: %d of %d (target: all, on a quiet machine)\n", passed, runs);
    std::printf(
        "   answered within 2 ms by the echo loop's own stamps: %d of %d runs' exchanges, %d of %d of the "
        "bare client's requests; runs whose verdict differs from the echo loop's stamps: %d\n",
        echoInTime, runs, bareInTime, runs, verdictsApart);
    std::printf("   median \"after\": %.1f us\n", Median(afters));
    std::printf("   largest gap between a step's \"after\" and its rtt_ms: %lld us over %d runs (target: 0)\n",
                static_cast<long long>(largestGap), compared);
}

}  // namespace

int main(int argc, char** argv) {
    int count = 1000;
    int runs = 1000;
    for (int index = 1; index + 1 < argc; index += 2) {
        if (std::strcmp(argv[index], "--count") == 0) {
            count = std::max(1, std::atoi(argv[index + 1]));
        } else if (std::strcmp(argv[index], "--runs") == 0) {
            runs = std::max(1, std::atoi(argv[index + 1]));
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    std::printf("as user %u; net.core.rmem_max %s\n", ::getuid(),
                ReadSystemValue("/proc/sys/net/core/rmem_max").c_str());

    // The commands read their settings from here, and the sequence's list
    // lives here too.
    char folder[] = "/tmp/times_bench.XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        std::perror("times_bench: mkdtemp");
        return 1;
    }
    const std::string list = std::string(folder) + "/list.json";
    std::ofstream(list) << Sequence;
    std::vector<std::string> environment{"XDG_CONFIG_HOME=" + std::string(folder)};
    for (char** variable = environ; *variable != nullptr; ++variable) {
        if (std::strncmp(*variable, "XDG_CONFIG_HOME=", 16) != 0) {
            environment.emplace_back(*variable);
        }
    }

    {
        EchoLoop echo(true);
        const std::string program = WirelarkPath();
        MeasureReplyTimes(program, environment, echo, count);
        MeasureExpects(program, environment, echo, runs, list);
    }
    std::remove(list.c_str());
    ::rmdir(folder);
    return 0;
}
