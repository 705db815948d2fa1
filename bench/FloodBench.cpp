// Floods a receiver's port on 127.0.0.1 from another process and prints, each
// beside its target, how Wirelark's receive path keeps up against a bare
// recvfrom loop that the same user runs in the same run:
//   - the highest paced rate without a loss, for 64- and 1400-byte datagrams,
//     for the terminal window (offscreen, "Hex-Ascii with Packet Boundary",
//     pane live), the bare loop, `wirelark listen --format hex > /dev/null`
//     and `socat -u UDP-RECV:PORT /dev/null`, as an unprivileged user with
//     the queue the system's ceiling allows; as root, with the 8 MiB queue
//     forced, the window and the bare loop again;
//   - CPU time per datagram at 5,000 a second, window and bare loop;
//   - how late a 10 ms timer in the window ran during the floods;
//   - the window's resident memory from its start to after 1,000,000 more
//     datagrams;
//   - how long one datagram on an idle socket takes to be painted in the pane.
//
//   flood_bench                      the whole run (about a quarter of an hour)
//   flood_bench --quick              shorter steps (a smoke run)
//   flood_bench --json               the figures as one JSON object at the end
//   flood_bench --port P --pid PID   a running wirelark, seen from outside
//   flood_bench --nice N             the niceness of the run, its sender and
//                                    receivers, in a session of their own (as
//                                    root -10 unless given, so that other work
//                                    on the machine disturbs it less)
//
// Run as root, it drops to "nobody" for the unprivileged receivers, each in
// its own process, before anything there makes a socket.

#include "bench/flood/ChildProcess.h"
#include "bench/flood/KernelFigures.h"
#include "bench/flood/ReceiverPrograms.h"
#include "bench/flood/Receivers.h"
#include "bench/flood/Sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int Sizes[] = {64, 1400};
// The targets the figures are held against.
constexpr double RateTarget = 0.9;
constexpr double CpuTarget = 1.5;
constexpr double LatenessTargetMs = 50;
constexpr double MemoryTargetBytes = 5e6;
// Resident memory two seconds after a flood: at most this much above before
// it.
constexpr double MemoryAfterFloodTargetBytes = 10e6;
constexpr int AfterFloodWaitMs = 2000;
// The flood before that: 1400-byte datagrams, more than the ring holds in
// all, at a pace every receiver keeps up with.
constexpr std::int64_t AfterFloodCount = 100'000;
constexpr int AfterFloodRate = 25'000;
constexpr double IdleLatencyTargetMs = 20;
constexpr int CpuRate = 5000;
constexpr double WarmUpSeconds = 3;
// The lowest step of the rate ladder; each next step doubles it.
constexpr int FirstStep = 5000;
// Nothing arrived for this long: the socket is idle, and the pane has left
// the slower pace it keeps while text keeps coming (100 ms).
constexpr int IdleGapMs = 250;
// Twenty datagrams a second, one at a time: not idle, but no flood either.
constexpr int SparseGapMs = 50;

struct RunLength {
    double secondsPerStep = 3;
    int refinements = 4;
    double cpuSeconds = 10;
    int cpuRuns = 2;
    int probes = 100;
    std::int64_t millionCount = 1'000'000;
    std::int64_t topRateCount = 1'000'000;
};

std::string Thousands(double value) {
    const auto whole = static_cast<long long>(std::llround(value));
    const std::string digits = std::to_string(whole < 0 ? -whole : whole);
    std::string text = whole < 0 ? "-" : "";
    for (std::size_t at = 0; at < digits.size(); ++at) {
        if (at != 0 && (digits.size() - at) % 3 == 0) {
            text += ',';
        }
        text += digits[at];
    }
    return text;
}

std::string Fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string Load() {
    return "load " + LoadAverages();
}

// ---- the zero-drop rate ----------------------------------------------------

struct ZeroDropRate {
    bool measured = false;
    double rate = 0;
    // It held every step up to the sender's own top rate: the figure is the
    // sender's limit, the receiver's is higher.
    bool senderLimit = false;
    std::optional<UdpSocketFigures> socket;
    std::string failure;
};

// One flood at a paced rate: its loss, or nothing when the receiver could
// not take part. Prints a line.
std::optional<Tally> Flood(Receiver& receiver, int size, int rate, std::int64_t count, double* achieved) {
    if (!receiver.Begin(count)) {
        return std::nullopt;
    }
    const FloodSent sent = SendFlood(receiver.port(), size, rate, count);
    const Tally tally = receiver.End(sent.sent);
    *achieved = sent.Rate();
    const std::string note = receiver.Note();
    std::printf("  %-16s %4d B  paced %9s/s  sent at %9s/s  %10s sent  %10s received  %8s lost%s%s%s%s\n",
                receiver.name().c_str(), size, Thousands(rate).c_str(), Thousands(sent.Rate()).c_str(),
                Thousands(static_cast<double>(sent.sent)).c_str(),
                tally.received ? Thousands(static_cast<double>(*tally.received)).c_str() : "(untold)",
                Thousands(static_cast<double>(tally.Lost())).c_str(), note.empty() ? "" : "  ", note.c_str(),
                sent.failure.empty() ? "" : "  sender: ", sent.failure.c_str());
    return tally;
}

// The highest rate of the ladder (5,000 a second, doubled up to the sender's
// top rate) and of a bisection after it at which the receiver lost nothing.
// A step that lost datagrams is tried once more, and holds if the second try
// lost none: the same rule for every receiver. A step counts at the rate the
// sender reached, never more.
ZeroDropRate FindZeroDropRate(Receiver& receiver, int size, double topRate, const RunLength& length) {
    ZeroDropRate result;
    const auto attempt = [&](int rate) -> std::optional<double> {
        const auto count = std::max<std::int64_t>(1000, std::llround(rate * length.secondsPerStep));
        for (int round = 0; round < 2; ++round) {
            double achieved = 0;
            const auto tally = Flood(receiver, size, rate, count, &achieved);
            if (!result.socket) {
                result.socket = receiver.socket();
            }
            if (!tally) {
                result.failure = receiver.failure();
                return std::nullopt;
            }
            if (tally->Lost() == 0) {
                return std::min<double>(rate, achieved);
            }
        }
        return std::nullopt;
    };

    std::vector<int> ladder;
    for (double rate = FirstStep; rate < topRate * 0.9; rate *= 2) {
        ladder.push_back(static_cast<int>(rate));
    }
    ladder.push_back(static_cast<int>(topRate));
    int goodPaced = 0;
    int badPaced = 0;
    for (const int rate : ladder) {
        const auto held = attempt(rate);
        if (!result.failure.empty()) {
            return result;
        }
        if (!held) {
            badPaced = rate;
            break;
        }
        result.rate = std::max(result.rate, *held);
        goodPaced = rate;
    }
    result.measured = true;
    if (badPaced == 0) {
        result.senderLimit = true;
        return result;
    }
    for (int round = 0; round < length.refinements; ++round) {
        const int middle = (goodPaced + badPaced) / 2 / 500 * 500;
        if (middle <= goodPaced || middle >= badPaced) {
            break;
        }
        const auto held = attempt(middle);
        if (!result.failure.empty()) {
            result.measured = false;
            return result;
        }
        if (held) {
            result.rate = std::max(result.rate, *held);
            goodPaced = middle;
        } else {
            badPaced = middle;
        }
    }
    return result;
}

std::string QueueText(const std::optional<UdpSocketFigures>& socket) {
    if (!socket) {
        return "queue unknown";
    }
    return "queue " + Thousands(socket->receiveQueueBytes) + " bytes, socket of " + UserName(socket->owner);
}

std::string RateText(const ZeroDropRate& rate) {
    if (!rate.measured) {
        return "not measured (" + rate.failure + ")";
    }
    return Thousands(rate.rate) + "/s" + (rate.senderLimit ? " (sender's limit)" : "");
}

// ---- the report --------------------------------------------------------------

struct Row {
    std::string figure;
    std::string target;
    std::string measured;
    std::string verdict;
};

std::string Verdict(bool met) {
    return met ? "MET" : "MISSED";
}

// Whether rate reaches share of the reference rate; a reference at the
// sender's limit is only a lower bound of the reference's own.
std::string RatioVerdict(const ZeroDropRate& rate, const ZeroDropRate& reference, double share) {
    if (!rate.measured || !reference.measured) {
        return "NOT MEASURED";
    }
    if (rate.senderLimit && reference.senderLimit) {
        return "MET (both at the sender's limit)";
    }
    const bool met = rate.rate >= share * reference.rate;
    if (reference.senderLimit && met) {
        return "MET (against the sender's limit)";
    }
    if (rate.senderLimit && !met) {
        return "UNDECIDED (it held all the sender sent beside it)";
    }
    return Verdict(met);
}

std::string Ratio(double value, double reference) {
    return reference > 0 ? Fixed(value / reference, 2) : std::string("-");
}

void PrintTable(const std::vector<Row>& rows) {
    std::size_t widths[4] = {6, 6, 8, 7};
    for (const Row& row : rows) {
        widths[0] = std::max(widths[0], row.figure.size());
        widths[1] = std::max(widths[1], row.target.size());
        widths[2] = std::max(widths[2], row.measured.size());
    }
    const auto line = [&](const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
        std::printf("%-*s | %-*s | %-*s | %s\n", static_cast<int>(widths[0]), a.c_str(), static_cast<int>(widths[1]),
                    b.c_str(), static_cast<int>(widths[2]), c.c_str(), d.c_str());
    };
    line("Figure", "Target", "Measured", "Verdict");
    line(std::string(widths[0], '-'), std::string(widths[1], '-'), std::string(widths[2], '-'), "-------");
    for (const Row& row : rows) {
        line(row.figure, row.target, row.measured, row.verdict);
    }
}

// A JSON object built a member at a time.
class Json {
public:
    Json& Add(const std::string& key, const std::string& rawValue) {
        text_ += (text_.empty() ? "" : ", ") + ("\"" + key + "\": ") + rawValue;
        return *this;
    }
    Json& Add(const std::string& key, double value) {
        return Add(key, std::isfinite(value) ? Fixed(value, 3) : std::string("null"));
    }
    Json& AddText(const std::string& key, const std::string& value) { return Add(key, "\"" + value + "\""); }
    std::string text() const { return "{" + text_ + "}"; }

private:
    std::string text_;
};

std::string RateJson(const ZeroDropRate& rate) {
    Json json;
    json.Add("rate", rate.measured ? Fixed(rate.rate, 0) : std::string("null"))
        .Add("sender_limit", rate.senderLimit ? "true" : "false");
    if (rate.socket) {
        json.Add("queue_bytes", Fixed(rate.socket->receiveQueueBytes, 0)).AddText("user", UserName(rate.socket->owner));
    }
    return json.text();
}

// ---- who the receivers run as ------------------------------------------------

// A home of its own for a receiver's user: Qt and the settings want writable
// places, and the real ones stay untouched.
struct Home {
    std::string path;
    ~Home() {
        if (!path.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    }
};

std::optional<Identity> MakeIdentity(const std::string& user, Home& home, std::string* why) {
    const passwd* entry = ::getpwnam(user.empty() ? UserName(::getuid()).c_str() : user.c_str());
    if (entry == nullptr) {
        *why = "there is no user named " + user;
        return std::nullopt;
    }
    char pattern[] = "/tmp/flood_bench.XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        *why = std::string("cannot make a home: ") + std::strerror(errno);
        return std::nullopt;
    }
    home.path = pattern;
    Identity identity;
    identity.user = user;
    const std::vector<std::pair<std::string, std::string>> places = {{"XDG_CONFIG_HOME", "config"},
                                                                     {"XDG_CACHE_HOME", "cache"},
                                                                     {"XDG_DATA_HOME", "data"},
                                                                     {"XDG_RUNTIME_DIR", "runtime"}};
    for (const std::string& path :
         {home.path, home.path + "/config", home.path + "/cache", home.path + "/data", home.path + "/runtime"}) {
        ::mkdir(path.c_str(), 0700);
        if (::chown(path.c_str(), entry->pw_uid, entry->pw_gid) != 0 && !user.empty()) {
            *why = "cannot give " + path + " to " + user + ": " + std::strerror(errno);
            return std::nullopt;
        }
    }
    std::map<std::string, std::string> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string text = *variable;
        const auto equals = text.find('=');
        variables[text.substr(0, equals)] = equals == std::string::npos ? "" : text.substr(equals + 1);
    }
    variables["HOME"] = home.path;
    variables["USER"] = entry->pw_name;
    variables["LOGNAME"] = entry->pw_name;
    variables["QT_QPA_PLATFORM"] = "offscreen";
    for (const auto& [name, folder] : places) {
        variables[name] = home.path + "/" + folder;
    }
    for (const auto& [name, value] : variables) {
        identity.environment.push_back(name + "=" + value);
    }
    return identity;
}

std::string WirelarkPath() {
    // The program is built into bin/ beside bench/ in the build tree.
    const std::filesystem::path self = SelfPath();
    return (self.parent_path().parent_path() / "bin" / "wirelark").string();
}

// ---- the measurements --------------------------------------------------------

// The sender's own top rate: as fast as it goes, to a socket nobody reads.
double SenderTopRate(int size, std::int64_t count) {
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    ::bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local);
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length);
    const FloodSent sent = SendFlood(ntohs(local.sin_port), size, 0, count);
    ::close(descriptor);
    return sent.Rate();
}

struct CpuFigure {
    std::vector<double> microseconds;
    double Mean() const {
        double sum = 0;
        for (const double value : microseconds) {
            sum += value;
        }
        return microseconds.empty() ? 0 : sum / static_cast<double>(microseconds.size());
    }
    std::string Runs() const {
        std::string text;
        for (const double value : microseconds) {
            text += (text.empty() ? "" : ", ") + Fixed(value, 2);
        }
        return text;
    }
};

// CPU time of the receiver's process, all its threads, per datagram of a
// paced flood.
std::optional<double> CpuPerDatagram(Receiver& receiver, int size, double seconds) {
    const auto count = std::llround(CpuRate * seconds);
    if (!receiver.Begin(count)) {
        return std::nullopt;
    }
    const ProcessFigures before = ReadProcess(receiver.pid());
    const FloodSent sent = SendFlood(receiver.port(), size, CpuRate, count);
    const Tally tally = receiver.End(sent.sent);
    const ProcessFigures after = ReadProcess(receiver.pid());
    const auto datagrams = static_cast<double>(std::max<std::int64_t>(1, sent.sent));
    const double microseconds = (after.cpuSeconds - before.cpuSeconds) * 1e6 / datagrams;
    std::printf(
        "  %-16s %4d B  at %s/s for %.0f s: %.3f s of CPU, %.2f us a datagram (by clock ticks %.2f us; "
        "%s lost; %s)\n",
        receiver.name().c_str(), size, Thousands(CpuRate).c_str(), seconds, after.cpuSeconds - before.cpuSeconds,
        microseconds, (after.tickCpuSeconds - before.tickCpuSeconds) * 1e6 / datagrams,
        Thousands(static_cast<double>(tally.Lost())).c_str(), Load().c_str());
    return microseconds;
}

// Times from the send of one datagram on the idle socket until the pane
// painted it, in milliseconds; infinite for one not painted within 2 s.
std::vector<double> IdleLatencies(WindowReceiver& window, int probes, int gapMs) {
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in destination{};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(static_cast<std::uint16_t>(window.port()));
    destination.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<double> latencies;
    for (int probe = 0; probe < probes; ++probe) {
        // Sixteen bytes, one line of the pane's hex-ascii text.
        char marker[32];
        std::snprintf(marker, sizeof marker, "idle-probe-%05d", probe);
        window.Ask(std::string("expect ") + marker);
        SleepMs(gapMs);
        const std::int64_t sentAt = NowNs();
        ::sendto(descriptor, marker, std::strlen(marker), 0, reinterpret_cast<const sockaddr*>(&destination),
                 sizeof destination);
        // Asked only after the target's time, so that asking does not
        // disturb the window while it is within it.
        SleepMs(static_cast<int>(IdleLatencyTargetMs) + 10);
        double latency = std::numeric_limits<double>::infinity();
        for (int ask = 0; ask < 200; ++ask) {
            const auto answer = window.Ask("seen");
            std::int64_t seenAt = 0;
            if (answer && std::sscanf(answer->c_str(), "seen %" SCNd64, &seenAt) == 1) {
                latency = static_cast<double>(seenAt - sentAt) / 1e6;
                break;
            }
            SleepMs(10);
        }
        latencies.push_back(latency);
    }
    ::close(descriptor);
    return latencies;
}

struct Measured {
    std::map<int, double> senderTopRate;
    // By size, then by receiver.
    std::map<int, std::map<std::string, ZeroDropRate>> unprivileged;
    std::map<int, std::map<std::string, ZeroDropRate>> root;
    std::string unprivilegedUser;
    std::string rootSkipped;
    std::map<int, CpuFigure> windowCpu;
    std::map<int, CpuFigure> bareCpu;
    // The longest lateness of the window's timer in each of its floods, and
    // of an idle process's timer in the same floods.
    std::vector<double> latenessesMs;
    std::vector<double> idleLatenessesMs;
    std::optional<double> residentStartBytes;
    std::optional<double> residentBeforeMillionBytes;
    std::optional<double> residentAfterMillionBytes;
    // The most the window was ever resident, read after that flood.
    std::optional<double> residentPeakBytes;
    std::optional<double> ringBytes;
    std::int64_t millionSent = 0;
    std::uint64_t millionLost = 0;
    double millionRate = 0;
    std::vector<double> idleLatencies;
    std::vector<double> sparseLatencies;
    std::string paneExact;
    // By receiver: resident memory around one flood.
    struct AfterFlood {
        double beforeBytes = 0;
        double endBytes = 0;
        double afterBytes = 0;
        std::uint64_t lost = 0;
    };
    std::map<std::string, AfterFlood> afterFlood;
};

// Resident memory before a flood of 1400-byte datagrams, as it ends and two
// seconds later: what the receive path keeps once the flood is over.
std::optional<Measured::AfterFlood> ResidentAroundFlood(Receiver& receiver) {
    // Room for more than the flood, so that listen keeps running after it.
    if (!receiver.Begin(2 * AfterFloodCount)) {
        return std::nullopt;
    }
    SleepMs(1000);
    Measured::AfterFlood figures;
    figures.beforeBytes = ReadProcess(receiver.pid()).residentBytes;
    const FloodSent sent = SendFlood(receiver.port(), 1400, AfterFloodRate, AfterFloodCount);
    figures.endBytes = ReadProcess(receiver.pid()).residentBytes;
    SleepMs(AfterFloodWaitMs);
    figures.afterBytes = ReadProcess(receiver.pid()).residentBytes;
    figures.lost = receiver.End(sent.sent).Lost();
    std::printf("  %-16s resident %.1f MB before, %.1f MB as the flood ended, %.1f MB %d s later (%s sent, %s lost)\n",
                receiver.name().c_str(), figures.beforeBytes / 1e6, figures.endBytes / 1e6, figures.afterBytes / 1e6,
                AfterFloodWaitMs / 1000, Thousands(static_cast<double>(sent.sent)).c_str(),
                Thousands(static_cast<double>(figures.lost)).c_str());
    return figures;
}

double Worst(const std::vector<double>& values) {
    return values.empty() ? std::numeric_limits<double>::quiet_NaN() : *std::max_element(values.begin(), values.end());
}

double Median(std::vector<double> values) {
    if (values.empty()) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The unprivileged part: every receiver as one user with the system's
// ceiling, then CPU, the idle pane, memory.
void MeasureUnprivileged(const Identity& identity, const RunLength& length, Measured& measured) {
    std::printf("\n== As %s, with the queue the system's ceiling allows (%s)\n", measured.unprivilegedUser.c_str(),
                Load().c_str());
    WindowReceiver window("window", identity);
    BareLoopReceiver bare("bare loop", identity);
    ListenReceiver listen("wirelark listen", identity, WirelarkPath());
    SocatReceiver socat("socat", identity);
    if (!window.failure().empty()) {
        std::printf("The window could not start: %s\n", window.failure().c_str());
    } else {
        const ProcessFigures figures = ReadProcess(window.pid());
        std::printf("The window runs as %s (pid %d, uid %u).\n", UserName(figures.user).c_str(),
                    static_cast<int>(window.pid()), static_cast<unsigned>(figures.user));
        SleepMs(1000);
        measured.residentStartBytes = ReadProcess(window.pid()).residentBytes;
    }

    Receiver* receivers[] = {&bare, &window, &listen, &socat};
    for (const int size : Sizes) {
        for (Receiver* receiver : receivers) {
            std::printf("%s, %d bytes (%s):\n", receiver->name().c_str(), size, Load().c_str());
            const ZeroDropRate rate = FindZeroDropRate(*receiver, size, measured.senderTopRate[size], length);
            std::printf("  zero-drop rate: %s; %s\n", RateText(rate).c_str(), QueueText(rate.socket).c_str());
            measured.unprivileged[size][receiver->name()] = rate;
        }
    }
    if (!window.failure().empty()) {
        return;
    }
    // The window's own CPU, without the benchmark's 10 ms timer.
    std::printf("CPU per datagram at %s/s, %d runs of %.0f s each:\n", Thousands(CpuRate).c_str(), length.cpuRuns,
                length.cpuSeconds);
    window.Ask("timer off");
    // The first figure after the floods ran high in every run, the bare
    // loop's by up to twice; a flood of each, not counted, settles that.
    std::printf("  (to settle, not counted:)\n");
    CpuPerDatagram(bare, Sizes[0], WarmUpSeconds);
    CpuPerDatagram(window, Sizes[0], WarmUpSeconds);
    for (int run = 0; run < length.cpuRuns; ++run) {
        for (const int size : Sizes) {
            if (const auto figure = CpuPerDatagram(bare, size, length.cpuSeconds)) {
                measured.bareCpu[size].microseconds.push_back(*figure);
            }
            if (const auto figure = CpuPerDatagram(window, size, length.cpuSeconds)) {
                measured.windowCpu[size].microseconds.push_back(*figure);
            }
        }
    }
    window.Ask("timer on");

    for (const auto& [gap, latencies] :
         {std::pair{IdleGapMs, &measured.idleLatencies}, std::pair{SparseGapMs, &measured.sparseLatencies}}) {
        std::printf("One datagram on the socket, %d times, %d ms apart (%s):\n", length.probes, gap, Load().c_str());
        *latencies = IdleLatencies(window, length.probes, gap);
        std::printf("  until painted in the pane: worst %.1f ms, median %.1f ms\n", Worst(*latencies),
                    Median(*latencies));
    }

    // A million more 1400-byte datagrams as fast as the sender goes: the
    // most the receive path could ever hold.
    measured.residentBeforeMillionBytes = ReadProcess(window.pid()).residentBytes;
    std::printf("Memory: %s datagrams of 1400 bytes at the sender's top rate (%s):\n",
                Thousands(static_cast<double>(length.millionCount)).c_str(), Load().c_str());
    double achieved = 0;
    if (const auto tally =
            Flood(window, 1400, static_cast<int>(measured.senderTopRate[1400]), length.millionCount, &achieved)) {
        measured.millionSent = tally->sent;
        measured.millionLost = tally->Lost();
        measured.millionRate = achieved;
    }
    measured.latenessesMs = window.latenessesMs();
    measured.idleLatenessesMs = window.idleLatenessesMs();
    SleepMs(1000);
    measured.residentAfterMillionBytes = ReadProcess(window.pid()).residentBytes;
    measured.residentPeakBytes = ReadProcess(window.pid()).peakResidentBytes;
    if (const auto answer = window.Ask("ring")) {
        double bytes = 0;
        if (std::sscanf(answer->c_str(), "ring %lf", &bytes) == 1) {
            measured.ringBytes = bytes;
        }
    }
    std::printf("  resident: %.1f MB at the start, %.1f MB before, %.1f MB after; the receive path's ring: %s\n",
                *measured.residentStartBytes / 1e6, *measured.residentBeforeMillionBytes / 1e6,
                *measured.residentAfterMillionBytes / 1e6,
                measured.ringBytes ? (Thousands(*measured.ringBytes) + " bytes").c_str() : "none reported");
    if (const auto answer = window.Ask("exact")) {
        measured.paneExact = *answer;
        std::printf("  pane shows exactly the history's text: %s\n", answer->c_str());
    }
    std::printf("Memory after a flood: %s datagrams of 1400 bytes at %s/s (%s):\n",
                Thousands(static_cast<double>(AfterFloodCount)).c_str(), Thousands(AfterFloodRate).c_str(),
                Load().c_str());
    for (Receiver* receiver : {static_cast<Receiver*>(&window), static_cast<Receiver*>(&listen)}) {
        if (const auto figures = ResidentAroundFlood(*receiver)) {
            measured.afterFlood[receiver->name()] = *figures;
        }
    }
}

void MeasureRoot(const Identity& identity, const RunLength& length, Measured& measured) {
    std::printf("\n== As root, the 8 MiB queue forced (%s)\n", Load().c_str());
    WindowReceiver window("window", identity);
    BareLoopReceiver bare("bare loop", identity);
    Receiver* receivers[] = {&bare, &window};
    for (const int size : Sizes) {
        for (Receiver* receiver : receivers) {
            std::printf("%s as root, %d bytes (%s):\n", receiver->name().c_str(), size, Load().c_str());
            const ZeroDropRate rate = FindZeroDropRate(*receiver, size, measured.senderTopRate[size], length);
            std::printf("  zero-drop rate: %s; %s\n", RateText(rate).c_str(), QueueText(rate.socket).c_str());
            measured.root[size][receiver->name()] = rate;
        }
    }
    measured.latenessesMs.insert(measured.latenessesMs.end(), window.latenessesMs().begin(),
                                 window.latenessesMs().end());
    measured.idleLatenessesMs.insert(measured.idleLatenessesMs.end(), window.idleLatenessesMs().begin(),
                                     window.idleLatenessesMs().end());
}

std::vector<Row> Rows(const Measured& measured) {
    std::vector<Row> rows;
    const auto rateRow = [&](const std::string& who, const std::map<int, std::map<std::string, ZeroDropRate>>& rates,
                             int size) {
        const auto& bySize = rates.at(size);
        const ZeroDropRate& window = bySize.at("window");
        const ZeroDropRate& bare = bySize.at("bare loop");
        rows.push_back({"Zero-drop rate, " + std::to_string(size) + " B, " + who + " (queue " +
                            (window.socket ? Thousands(window.socket->receiveQueueBytes) : std::string("?")) + " B)",
                        ">= 0.9 of the bare loop's",
                        "window " + RateText(window) + ", bare loop " + RateText(bare) + " (" +
                            Ratio(window.rate, bare.rate) + ")",
                        RatioVerdict(window, bare, RateTarget)});
    };
    for (const int size : Sizes) {
        if (measured.unprivileged.count(size) != 0) {
            rateRow("as " + measured.unprivilegedUser, measured.unprivileged, size);
        }
    }
    for (const int size : Sizes) {
        if (measured.root.count(size) != 0) {
            rateRow("as root", measured.root, size);
        }
    }
    for (const int size : Sizes) {
        if (measured.windowCpu.count(size) == 0 || measured.bareCpu.count(size) == 0) {
            continue;
        }
        const CpuFigure& window = measured.windowCpu.at(size);
        const CpuFigure& bare = measured.bareCpu.at(size);
        std::string runs;
        for (std::size_t run = 0; run < window.microseconds.size() && run < bare.microseconds.size(); ++run) {
            runs += (runs.empty() ? "" : ", ") + Ratio(window.microseconds[run], bare.microseconds[run]);
        }
        rows.push_back({"CPU per datagram at 5,000/s, " + std::to_string(size) + " B", "<= 1.5 times the bare loop's",
                        "window " + Fixed(window.Mean(), 2) + " us (" + window.Runs() + "), bare loop " +
                            Fixed(bare.Mean(), 2) + " us (" + bare.Runs() + "): " + Ratio(window.Mean(), bare.Mean()) +
                            " (runs " + runs + ")",
                        Verdict(window.Mean() <= CpuTarget * bare.Mean())});
    }
    if (!measured.latenessesMs.empty()) {
        const double worst = Worst(measured.latenessesMs);
        const auto late = std::count_if(measured.latenessesMs.begin(), measured.latenessesMs.end(),
                                        [](double lateness) { return lateness > LatenessTargetMs; });
        const auto idleLate = std::count_if(measured.idleLatenessesMs.begin(), measured.idleLatenessesMs.end(),
                                            [](double lateness) { return lateness > LatenessTargetMs; });
        rows.push_back({"Lateness of a 10 ms timer during the floods", "<= 50 ms",
                        Fixed(worst, 1) + " ms at worst; over 50 ms in " + std::to_string(late) + " of " +
                            std::to_string(measured.latenessesMs.size()) + " floods, median " +
                            Fixed(Median(measured.latenessesMs), 1) + " ms (an idle process's timer: worst " +
                            Fixed(Worst(measured.idleLatenessesMs), 1) + " ms, over 50 ms in " +
                            std::to_string(idleLate) + ")",
                        Verdict(worst <= LatenessTargetMs)});
    }
    if (measured.residentStartBytes && measured.residentAfterMillionBytes) {
        // The most it held, as the ring goes back to the system once idle:
        // the peak where the system tells it.
        const double most = std::max(*measured.residentAfterMillionBytes, measured.residentPeakBytes.value_or(0));
        const double growth = most - *measured.residentStartBytes;
        const double ring = measured.ringBytes.value_or(0);
        rows.push_back(
            {"Resident memory at most, with " + Thousands(static_cast<double>(measured.millionSent)) +
                 " more datagrams",
             "<= the ring + 5 MB above the start",
             Fixed(*measured.residentStartBytes / 1e6, 1) + " MB at the start, " + Fixed(most / 1e6, 1) +
                 " MB at most (" + Fixed(*measured.residentAfterMillionBytes / 1e6, 1) + " MB 1 s after): " +
                 (growth >= 0 ? "+" : "") + Fixed(growth / 1e6, 1) + " MB; ring " +
                 (measured.ringBytes ? Fixed(ring / 1e6, 1) + " MB" : std::string("none reported")) + " (sent at " +
                 Thousands(measured.millionRate) + "/s, " + Thousands(static_cast<double>(measured.millionLost)) +
                 " lost)",
             Verdict(growth <= ring + MemoryTargetBytes)});
    }
    for (const auto& [name, figures] : measured.afterFlood) {
        const double growth = figures.afterBytes - figures.beforeBytes;
        rows.push_back({"Resident memory " + std::to_string(AfterFloodWaitMs / 1000) + " s after a flood, " + name,
                        "<= 10 MB above before it",
                        Fixed(figures.beforeBytes / 1e6, 1) + " MB before, " + Fixed(figures.endBytes / 1e6, 1) +
                            " MB as it ended, " + Fixed(figures.afterBytes / 1e6, 1) + " MB after: " +
                            (growth >= 0 ? "+" : "") + Fixed(growth / 1e6, 1) + " MB (" +
                            Thousands(static_cast<double>(AfterFloodCount)) + " x 1400 B at " +
                            Thousands(AfterFloodRate) + "/s, " + Thousands(static_cast<double>(figures.lost)) +
                            " lost)",
                        Verdict(growth <= MemoryAfterFloodTargetBytes)});
    }
    if (!measured.idleLatencies.empty()) {
        const double worst = Worst(measured.idleLatencies);
        rows.push_back({"One datagram on an idle socket until painted", "<= 20 ms, worst of 100",
                        Fixed(worst, 1) + " ms worst of " + std::to_string(measured.idleLatencies.size()) +
                            ", median " + Fixed(Median(measured.idleLatencies), 1) + " ms (" +
                            std::to_string(IdleGapMs) + " ms apart; " + std::to_string(SparseGapMs) +
                            " ms apart: worst " + Fixed(Worst(measured.sparseLatencies), 1) + " ms, median " +
                            Fixed(Median(measured.sparseLatencies), 1) + " ms)",
                        Verdict(worst <= IdleLatencyTargetMs)});
    }
    for (const int size : Sizes) {
        if (measured.unprivileged.count(size) == 0) {
            continue;
        }
        const auto& bySize = measured.unprivileged.at(size);
        if (bySize.count("wirelark listen") == 0 || bySize.count("socat") == 0) {
            continue;
        }
        const ZeroDropRate& listen = bySize.at("wirelark listen");
        const ZeroDropRate& bare = bySize.at("bare loop");
        const ZeroDropRate& socat = bySize.at("socat");
        std::string verdict = RatioVerdict(listen, bare, RateTarget);
        if (verdict.rfind("MET", 0) == 0 && socat.measured) {
            if (listen.senderLimit && socat.senderLimit) {
                verdict = "UNDECIDED (listen and socat both at the sender's limit)";
            } else if (listen.rate <= socat.rate) {
                verdict = "MISSED (not faster than socat)";
            }
        }
        rows.push_back({"wirelark listen --format hex > /dev/null, " + std::to_string(size) + " B",
                        ">= 0.9 of the bare loop's, > socat's",
                        "listen " + RateText(listen) + ", bare loop " + RateText(bare) + " (" +
                            Ratio(listen.rate, bare.rate) + "), socat " + RateText(socat),
                        verdict});
    }
    return rows;
}

std::string MeasuredJson(const Measured& measured, const std::string& machine) {
    Json json;
    json.Add("machine", machine);
    Json top;
    for (const auto& [size, rate] : measured.senderTopRate) {
        top.Add(std::to_string(size), Fixed(rate, 0));
    }
    json.Add("sender_top_rate", top.text());
    const auto rates = [](const std::map<int, std::map<std::string, ZeroDropRate>>& bySize) {
        Json sizes;
        for (const auto& [size, byReceiver] : bySize) {
            Json receivers;
            for (const auto& [name, rate] : byReceiver) {
                receivers.Add(name, RateJson(rate));
            }
            sizes.Add(std::to_string(size), receivers.text());
        }
        return sizes.text();
    };
    json.AddText("unprivileged_user", measured.unprivilegedUser);
    json.Add("zero_drop_rate_unprivileged", rates(measured.unprivileged));
    json.Add("zero_drop_rate_root", measured.root.empty() ? std::string("null") : rates(measured.root));
    const auto cpu = [](const std::map<int, CpuFigure>& bySize) {
        Json sizes;
        for (const auto& [size, figure] : bySize) {
            std::string runs;
            for (const double value : figure.microseconds) {
                runs += (runs.empty() ? "" : ", ") + Fixed(value, 3);
            }
            sizes.Add(std::to_string(size), "[" + runs + "]");
        }
        return sizes.text();
    };
    json.Add("cpu_us_per_datagram_at_5000_window", cpu(measured.windowCpu));
    json.Add("cpu_us_per_datagram_at_5000_bare", cpu(measured.bareCpu));
    json.Add("worst_timer_lateness_ms", Worst(measured.latenessesMs));
    json.Add("median_timer_lateness_ms", Median(measured.latenessesMs));
    json.Add("window_floods", static_cast<double>(measured.latenessesMs.size()));
    json.Add("idle_process_worst_timer_lateness_ms", Worst(measured.idleLatenessesMs));
    json.Add("resident_start_mb", measured.residentStartBytes.value_or(std::nan("")) / 1e6);
    json.Add("resident_before_million_mb", measured.residentBeforeMillionBytes.value_or(std::nan("")) / 1e6);
    json.Add("resident_after_million_mb", measured.residentAfterMillionBytes.value_or(std::nan("")) / 1e6);
    json.Add("resident_peak_mb", measured.residentPeakBytes.value_or(std::nan("")) / 1e6);
    json.Add("ring_bytes", measured.ringBytes.value_or(std::nan("")));
    for (const auto& [name, figures] : measured.afterFlood) {
        const std::string key = name == "window" ? "window" : "listen";
        json.Add("resident_before_flood_mb_" + key, figures.beforeBytes / 1e6);
        json.Add("resident_after_flood_mb_" + key, figures.afterBytes / 1e6);
    }
    json.Add("million_sent", static_cast<double>(measured.millionSent));
    json.Add("million_lost", static_cast<double>(measured.millionLost));
    json.Add("million_rate", measured.millionRate);
    json.Add("idle_latency_worst_ms", Worst(measured.idleLatencies));
    json.Add("idle_latency_median_ms", Median(measured.idleLatencies));
    json.Add("idle_probes", static_cast<double>(measured.idleLatencies.size()));
    json.Add("idle_gap_ms", static_cast<double>(IdleGapMs));
    json.Add("sparse_latency_worst_ms", Worst(measured.sparseLatencies));
    json.Add("sparse_latency_median_ms", Median(measured.sparseLatencies));
    json.Add("sparse_gap_ms", static_cast<double>(SparseGapMs));
    return json.text();
}

std::string MachineText(int cores) {
    const auto rmemMax = ReadSystemNumber("/proc/sys/net/core/rmem_max");
    const auto rmemDefault = ReadSystemNumber("/proc/sys/net/core/rmem_default");
    std::printf("Machine: %d cores, shared by the sender and the receiver (and whatever else runs); %s\n", cores,
                Load().c_str());
    std::printf("Receive-queue ceiling as the machine has it: net.core.rmem_max = %s, rmem_default = %s\n",
                rmemMax ? Thousands(static_cast<double>(*rmemMax)).c_str() : "?",
                rmemDefault ? Thousands(static_cast<double>(*rmemDefault)).c_str() : "?");
    return Json()
        .Add("cores", static_cast<double>(cores))
        .Add("rmem_max", rmemMax ? static_cast<double>(*rmemMax) : std::nan(""))
        .Add("rmem_default", rmemDefault ? static_cast<double>(*rmemDefault) : std::nan(""))
        .AddText("load", LoadAverages())
        .text();
}

void MeasureSender(const RunLength& length, Measured& measured) {
    for (const int size : Sizes) {
        measured.senderTopRate[size] = SenderTopRate(size, length.topRateCount);
        std::printf("The sender's own top rate, %4d B: %s/s (sendmmsg, %s datagrams to a socket nobody reads)\n", size,
                    Thousands(measured.senderTopRate[size]).c_str(),
                    Thousands(static_cast<double>(length.topRateCount)).c_str());
    }
}

int MeasureAll(const RunLength& length, bool json) {
    Measured measured;
    const int cores = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
    const std::string machine = MachineText(cores);
    MeasureSender(length, measured);

    const bool root = ::geteuid() == 0;
    Home unprivilegedHome;
    std::string why;
    const auto unprivileged = MakeIdentity(root ? "nobody" : "", unprivilegedHome, &why);
    if (!unprivileged) {
        std::printf("The unprivileged receivers cannot run: %s\n", why.c_str());
    } else {
        measured.unprivilegedUser = root ? "nobody" : UserName(::getuid());
        MeasureUnprivileged(*unprivileged, length, measured);
    }
    if (root) {
        Home rootHome;
        if (const auto asRoot = MakeIdentity("", rootHome, &why)) {
            MeasureRoot(*asRoot, length, measured);
        } else {
            std::printf("The root receivers cannot run: %s\n", why.c_str());
        }
    } else {
        std::printf("\nNot root: the run with the 8 MiB queue forced needs root and is left out.\n");
    }

    std::printf("\nFigures against the targets (%s):\n\n", Load().c_str());
    PrintTable(Rows(measured));
    if (json) {
        std::printf("%s\n", MeasuredJson(measured, machine).c_str());
    }
    return 0;
}

// A running wirelark from outside: its kernel drops, its CPU and memory, and
// a bare loop of the same user beside it.
int MeasureRunning(int port, pid_t pid, const RunLength& length, bool json) {
    Measured measured;
    const int cores = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
    const std::string machine = MachineText(cores);
    std::printf(
        "Measuring a running wirelark from outside: losses are the kernel's drops only; the timer's "
        "lateness and the pane cannot be seen.\n");
    MeasureSender(length, measured);
    const uid_t user = ReadProcess(pid).user;
    const std::string userName = UserName(user);
    measured.unprivilegedUser = userName;
    Home home;
    std::string why;
    const auto identity = MakeIdentity(::geteuid() == 0 && user != 0 ? userName : "", home, &why);
    if (!identity) {
        std::printf("The bare loop cannot run as %s: %s\n", userName.c_str(), why.c_str());
        return 1;
    }
    RunningReceiver running(port, pid);
    BareLoopReceiver bare("bare loop", *identity);
    measured.residentStartBytes = ReadProcess(pid).residentBytes;
    Receiver* receivers[] = {&bare, &running};
    for (const int size : Sizes) {
        for (Receiver* receiver : receivers) {
            const ZeroDropRate rate = FindZeroDropRate(*receiver, size, measured.senderTopRate[size], length);
            std::printf("  zero-drop rate: %s; %s\n", RateText(rate).c_str(), QueueText(rate.socket).c_str());
            measured.unprivileged[size][receiver->name() == "wirelark" ? "window" : receiver->name()] = rate;
        }
    }
    CpuPerDatagram(bare, Sizes[0], WarmUpSeconds);
    CpuPerDatagram(running, Sizes[0], WarmUpSeconds);
    for (int run = 0; run < length.cpuRuns; ++run) {
        for (const int size : Sizes) {
            if (const auto figure = CpuPerDatagram(bare, size, length.cpuSeconds)) {
                measured.bareCpu[size].microseconds.push_back(*figure);
            }
            if (const auto figure = CpuPerDatagram(running, size, length.cpuSeconds)) {
                measured.windowCpu[size].microseconds.push_back(*figure);
            }
        }
    }
    double achieved = 0;
    if (const auto tally =
            Flood(running, 1400, static_cast<int>(measured.senderTopRate[1400]), length.millionCount, &achieved)) {
        measured.millionSent = tally->sent;
        measured.millionLost = tally->Lost();
        measured.millionRate = achieved;
    }
    SleepMs(1000);
    measured.residentAfterMillionBytes = ReadProcess(pid).residentBytes;
    std::printf("\nFigures against the targets (%s):\n\n", Load().c_str());
    PrintTable(Rows(measured));
    if (json) {
        std::printf("%s\n", MeasuredJson(measured, machine).c_str());
    }
    return 0;
}

// Runs the rest of the benchmark, and every process it starts, at the
// niceness in a session of its own. With the kernel's autogroups on, a
// session's processes share one weight against the other sessions', so the
// session's own niceness is set too.
void RunInOwnSchedulingGroup(int niceness) {
    // A process group's leader cannot start a session; a child of it can.
    if (::setsid() < 0) {
        const pid_t child = ::fork();
        if (child > 0) {
            // Stopping the benchmark stops its run.
            static pid_t run = child;
            const auto forward = [](int signal) { ::kill(run, signal); };
            ::signal(SIGINT, forward);
            ::signal(SIGTERM, forward);
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
        }
        ::setsid();
    }
    if (::setpriority(PRIO_PROCESS, 0, niceness) != 0) {
        std::printf("Cannot run at niceness %d: %s\n", niceness, std::strerror(errno));
    }
    std::ofstream group("/proc/self/autogroup");
    group << niceness << std::flush;
    std::ifstream groupNow("/proc/self/autogroup");
    std::string groupText;
    std::getline(groupNow, groupText);
    std::printf("The run, its sender and its receivers at niceness %d, in a session of their own (%s).\n",
                ::getpriority(PRIO_PROCESS, 0), groupText.empty() ? "no autogroup" : groupText.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv, argv + argc);
    if (arguments.size() == 6 && arguments[1] == "--send") {
        return RunSender(std::stoi(arguments[2]), std::stoi(arguments[3]), std::stoi(arguments[4]),
                         std::stoll(arguments[5]));
    }
    if (arguments.size() >= 5 && arguments[1] == "--as" && arguments[3] == "--exec") {
        return RunAs(argv[2], argv + 4);
    }
    if (arguments.size() == 2 && arguments[1] == "--bare") {
        return RunBareLoop();
    }
    if (arguments.size() == 2 && arguments[1] == "--ticker") {
        return RunTicker();
    }
    if (arguments.size() == 2 && arguments[1] == "--window") {
        return RunWindow(argc, argv);
    }
    // A receiver that went away must not end the benchmark with it.
    ::signal(SIGPIPE, SIG_IGN);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool quick = std::find(arguments.begin(), arguments.end(), "--quick") != arguments.end();
    const bool json = std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
    RunLength length;
    if (quick) {
        length = {.secondsPerStep = 0.5,
                  .refinements = 2,
                  .cpuSeconds = 2,
                  .cpuRuns = 2,
                  .probes = 30,
                  .millionCount = 100'000,
                  .topRateCount = 200'000};
    }
    int port = 0;
    pid_t pid = 0;
    int niceness = ::geteuid() == 0 ? -10 : 0;
    for (std::size_t i = 1; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == "--port") {
            port = std::stoi(arguments[i + 1]);
        } else if (arguments[i] == "--pid") {
            pid = std::stoi(arguments[i + 1]);
        } else if (arguments[i] == "--nice") {
            niceness = std::stoi(arguments[i + 1]);
        }
    }
    if (niceness != 0) {
        RunInOwnSchedulingGroup(niceness);
    }
    if (port != 0 && pid != 0) {
        return MeasureRunning(port, pid, length, json);
    }
    return MeasureAll(length, json);
}
