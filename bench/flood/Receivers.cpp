/*
 * Puts different UDP receivers behind one Begin/End pair, so that a flood sent in between yields a
 * Tally. The window, the bare loop and socat are started by their constructors and outlive a
 * flood, `wirelark listen` is started by Begin, and a running process is only watched. Begin must
 * precede End, since End subtracts baselines Begin took of counts that run on from flood to flood.
 * In End, Drain polls until the receiver has settled, and only then are the final counts put in
 * the Tally.
 */
#include "bench/flood/Receivers.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace {

constexpr int StartLimitMs = 30'000;
constexpr int AnswerLimitMs = 30'000;

// A port no socket holds now, for a program that cannot be told to let the
// system pick.
int FreePort() {
    const int descriptor = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    // The port stays zero from the initialiser, which makes bind pick a free one; getsockname then
    // tells which.
    local.sin_family = AF_INET;
    socklen_t length = sizeof local;
    ::bind(descriptor, reinterpret_cast<sockaddr*>(&local), sizeof local);
    ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&local), &length);
    ::close(descriptor);
    return ntohs(local.sin_port);
}

// "ready PORT" from a child that listens, or 0.
int ReadyPort(ChildProcess& child) {
    const auto line = child.ReadLine(StartLimitMs);
    int port = 0;
    // A timeout and a line of another form both give 0, which the constructors take as a failed
    // start.
    if (!line || std::sscanf(line->c_str(), "ready %d", &port) != 1) {
        return 0;
    }
    return port;
}

}  // namespace

std::vector<std::string> Identity::Command(std::vector<std::string> program) const {
    if (user.empty()) {
        return program;
    }
    // The program is wrapped in this same executable, which changes user in the child and leaves
    // the benchmark's own user alone. For user "u" and program {"a", "b"} the result is {self,
    // "--as", "u", "--exec", "a", "b"}.
    std::vector<std::string> command{SelfPath(), "--as", user, "--exec"};
    command.insert(command.end(), program.begin(), program.end());
    return command;
}

std::uint64_t Tally::Lost() const {
    std::uint64_t lost = std::max(programLost, kernelDrops);
    // The test also keeps the unsigned subtraction from wrapping when more arrived than was sent.
    // With sent 1000, received 990, programLost 4 and kernelDrops 7, the maximum is first 7, then
    // 10.
    if (received && static_cast<std::int64_t>(*received) < sent) {
        lost = std::max<std::uint64_t>(lost, static_cast<std::uint64_t>(sent) - *received);
    }
    return lost;
}

bool Receiver::BeginCounting() {
    socket_ = FindUdpSocket(port_);
    if (!socket_) {
        failure_ = "no socket on port " + std::to_string(port_);
        return false;
    }
    // The kernel's count runs for the socket's whole life, so each flood needs its own starting
    // point.
    dropsAtBegin_ = socket_->drops;
    return true;
}

std::uint64_t Receiver::KernelDrops() const {
    // From 4294967290 at the start to 5 now gives 11. A socket that is gone gives 0, so ask while
    // the receiver still holds it.
    const auto now = FindUdpSocket(port_);
    // The count wraps at 32 bits; the difference does too.
    return now ? static_cast<std::uint32_t>(now->drops - dropsAtBegin_) : 0;
}

void Receiver::Drain(const std::function<std::pair<bool, std::uint64_t>()>& check, int quietMs, int limitMs) {
    const std::int64_t start = NowNs();
    std::int64_t lastChange = start;
    // Empty at first, so the first figure counts as a change and the quiet time runs from the
    // first check.
    std::optional<std::uint64_t> lastFigure;
    for (;;) {
        // The check runs at least once before any return; callers rely on this for the values
        // their lambdas store.
        const auto [accounted, figure] = check();
        const std::int64_t now = NowNs();
        if (accounted) {
            return;
        }
        if (figure != lastFigure) {
            lastFigure = figure;
            lastChange = now;
        }
        const auto queue = FindUdpSocket(port_);
        // A vanished socket counts as an empty queue, so a receiver that has exited doesn't hold
        // the loop until limitMs.
        const bool empty = !queue || queue->queuedBytes == 0;
        if ((empty && now - lastChange >= std::int64_t{quietMs} * 1'000'000) ||
            now - start >= std::int64_t{limitMs} * 1'000'000) {
            return;
        }
        SleepMs(10);
    }
}

WindowReceiver::WindowReceiver(std::string name, const Identity& identity) : Receiver(std::move(name)) {
    child_ = ChildProcess::Start(identity.Command({SelfPath(), "--window"}), identity.environment,
                                 {.input = true, .output = true}, &failure_);
    if (child_) {
        port_ = ReadyPort(*child_);
        if (port_ == 0) {
            failure_ = "the window did not start";
            child_.reset();
        }
    }
    // Kept apart from failure_: without the ticker the receiver still works, and its idle lateness
    // is noted as 0.
    std::string tickerFailure;
    ticker_ = ChildProcess::Start(identity.Command({SelfPath(), "--ticker"}), identity.environment,
                                  {.input = true, .output = true}, &tickerFailure);
}

std::optional<std::string> WindowReceiver::Ask(const std::string& command) {
    // Each command gets one answer line, so the answer must be read before the next command or
    // later answers would be off by one.
    if (!child_ || !child_->WriteLine(command)) {
        return std::nullopt;
    }
    return child_->ReadLine(AnswerLimitMs);
}

std::pair<std::uint64_t, std::uint64_t> WindowReceiver::Counters() {
    std::uint64_t received = 0;
    std::uint64_t lost = 0;
    if (const auto answer = Ask("counters")) {
        std::sscanf(answer->c_str(), "counters %" SCNu64 " %" SCNu64, &received, &lost);
    }
    return {received, lost};
}

bool WindowReceiver::Begin(std::int64_t) {
    if (!child_ || !BeginCounting()) {
        return false;
    }
    countersAtBegin_ = Counters();
    // Asking starts a new measuring span, so the answer is dropped and End's reading covers this
    // flood only.
    Ask("lateness");
    if (ticker_ && ticker_->WriteLine("lateness")) {
        // Read though unused, or End would take this stale answer for its own.
        ticker_->ReadLine(AnswerLimitMs);
    }
    return true;
}

Tally WindowReceiver::End(std::int64_t sent) {
    Tally tally;
    tally.sent = sent;
    std::pair<std::uint64_t, std::uint64_t> counters;
    Drain(
        [&] {
            counters = Counters();
            const std::uint64_t received = counters.first - countersAtBegin_.first;
            const std::uint64_t lost = counters.second - countersAtBegin_.second;
            // With 1000 sent, 997 received and 3 lost the flood is accounted for at once; if the
            // sum falls short, Drain waits for a quiet second instead.
            return std::pair{received + lost >= static_cast<std::uint64_t>(sent), received};
        },
        1000);
    tally.received = counters.first - countersAtBegin_.first;
    tally.programLost = counters.second - countersAtBegin_.second;
    tally.kernelDrops = KernelDrops();
    double lateness = 0;
    if (const auto answer = Ask("lateness")) {
        std::sscanf(answer->c_str(), "lateness %lf", &lateness);
    }
    // Added even when no answer came, as 0, so that both lists hold one entry per End.
    latenessesMs_.push_back(lateness);
    double idleLateness = 0;
    if (ticker_ && ticker_->WriteLine("lateness")) {
        if (const auto answer = ticker_->ReadLine(AnswerLimitMs)) {
            std::sscanf(answer->c_str(), "lateness %lf", &idleLateness);
        }
    }
    idleLatenessesMs_.push_back(idleLateness);
    return tally;
}

std::string WindowReceiver::Note() const {
    char text[96];
    std::snprintf(text, sizeof text, "timer late %.1f ms (an idle process's %.1f ms)",
                  latenessesMs_.empty() ? 0.0 : latenessesMs_.back(),
                  idleLatenessesMs_.empty() ? 0.0 : idleLatenessesMs_.back());
    return text;
}

BareLoopReceiver::BareLoopReceiver(std::string name, const Identity& identity) : Receiver(std::move(name)) {
    child_ = ChildProcess::Start(identity.Command({SelfPath(), "--bare"}), identity.environment,
                                 {.input = true, .output = true}, &failure_);
    if (child_) {
        port_ = ReadyPort(*child_);
        if (port_ == 0) {
            failure_ = "the bare loop did not start";
            child_.reset();
        }
    }
}

std::uint64_t BareLoopReceiver::Received() {
    std::uint64_t received = 0;
    if (child_ && child_->WriteLine("counters")) {
        if (const auto answer = child_->ReadLine(AnswerLimitMs)) {
            std::sscanf(answer->c_str(), "counters %" SCNu64, &received);
        }
    }
    return received;
}

bool BareLoopReceiver::Begin(std::int64_t) {
    if (!child_ || !BeginCounting()) {
        return false;
    }
    receivedAtBegin_ = Received();
    return true;
}

Tally BareLoopReceiver::End(std::int64_t sent) {
    Tally tally;
    tally.sent = sent;
    std::uint64_t received = 0;
    Drain(
        [&] {
            received = Received() - receivedAtBegin_;
            // The bare loop always reports 0 lost, so the kernel's drops must complete the sum.
            return std::pair{received + KernelDrops() >= static_cast<std::uint64_t>(sent), received};
        },
        500);
    tally.received = received;
    tally.kernelDrops = KernelDrops();
    return tally;
}

ListenReceiver::ListenReceiver(std::string name, const Identity& identity, std::string program)
    : Receiver(std::move(name)), identity_(identity), program_(std::move(program)) {}

bool ListenReceiver::Begin(std::int64_t count) {
    // Started here rather than in the constructor because the command line needs this flood's
    // count.
    child_ = ChildProcess::Start(
        identity_.Command({program_, "listen", "--port", "0", "--format", "hex", "--count", std::to_string(count)}),
        identity_.environment, {.errors = true, .discardOutput = true}, &failure_);
    if (!child_) {
        return false;
    }
    // "wirelark: listening on UDP port N"
    port_ = 0;
    // The start limit applies to each line read, not to the whole wait; other lines are passed on
    // to standard error.
    while (port_ == 0) {
        const auto line = child_->ReadErrorLine(StartLimitMs);
        if (!line) {
            failure_ = "wirelark listen did not start";
            child_.reset();
            return false;
        }
        const auto at = line->find("listening on UDP port ");
        if (at != std::string::npos) {
            // 22 is the length of the searched text: in "wirelark: listening on UDP port 40123" it
            // is found at 10, and the number starts at 32.
            port_ = std::atoi(line->c_str() + at + 22);
        } else {
            std::fprintf(stderr, "%s\n", line->c_str());
        }
    }
    return BeginCounting();
}

Tally ListenReceiver::End(std::int64_t sent) {
    Tally tally;
    tally.sent = sent;
    if (!child_) {
        return tally;
    }
    // It ends by itself once it printed all; idle before that, it lost some.
    Drain(
        [&] {
            const bool ended = child_->Wait(0).has_value();
            // CPU time in nanoseconds serves as the figure: 0.25 s becomes 250000000, and it
            // stands still once the process idles.
            return std::pair{ended, static_cast<std::uint64_t>(ReadProcess(child_->pid()).cpuSeconds * 1e9)};
        },
        300);
    // Taken before Stop, because the count can't be read once the process and its socket are gone.
    tally.kernelDrops = KernelDrops();
    child_->Stop(SIGINT, 10'000);
    // "12 received, 1 not shown, 0 lost", its last line.
    while (const auto line = child_->ReadErrorLine(1000)) {
        std::uint64_t received = 0;
        std::uint64_t notShown = 0;
        std::uint64_t lost = 0;
        // All three numbers must match; the middle one is parsed only to reach the lost count.
        if (std::sscanf(line->c_str(), "%" SCNu64 " received, %" SCNu64 " not shown, %" SCNu64 " lost", &received,
                        &notShown, &lost) == 3) {
            tally.received = received;
            tally.programLost = lost;
        } else {
            std::fprintf(stderr, "%s\n", line->c_str());
        }
    }
    child_.reset();
    return tally;
}

SocatReceiver::SocatReceiver(std::string name, const Identity& identity) : Receiver(std::move(name)) {
    port_ = FreePort();
    child_ = ChildProcess::Start(
        identity.Command({"/usr/bin/socat", "-u", "UDP-RECV:" + std::to_string(port_), "/dev/null"}),
        identity.environment, {}, &failure_);
    // Waits up to 5 s (500 times 10 ms) for the socket to appear, since socat is given no pipe to
    // report on.
    for (int wait = 0; child_ && wait < 500 && !FindUdpSocket(port_); ++wait) {
        SleepMs(10);
    }
    if (child_ && !FindUdpSocket(port_)) {
        failure_ = "socat did not listen";
        child_.reset();
    }
}

bool SocatReceiver::Begin(std::int64_t) {
    return child_ && BeginCounting();
}

Tally SocatReceiver::End(std::int64_t sent) {
    Tally tally;
    tally.sent = sent;
    // With nothing to ask, the constant figure leaves the queue to decide: Drain ends at the first
    // poll that finds it empty at least 100 ms after the first check.
    Drain([] { return std::pair{false, std::uint64_t{0}}; }, 100);
    tally.kernelDrops = KernelDrops();
    return tally;
}

RunningReceiver::RunningReceiver(int port, pid_t pid) : Receiver("wirelark"), pid_(pid) {
    // Set in the body because port_ belongs to the base class, which an initialiser list here
    // can't reach.
    port_ = port;
}

bool RunningReceiver::Begin(std::int64_t) {
    return BeginCounting();
}

Tally RunningReceiver::End(std::int64_t sent) {
    Tally tally;
    tally.sent = sent;
    // Any other work of that process moves its CPU time too, so a busy one can hold Drain until
    // its 60 s limit.
    Drain([this] { return std::pair{false, static_cast<std::uint64_t>(ReadProcess(pid_).cpuSeconds * 1e9)}; }, 300);
    tally.kernelDrops = KernelDrops();
    return tally;
}
