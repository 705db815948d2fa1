// What a regular expression costs a rule or an expect: the worst patterns we
// know for an engine (nested and alternated repetitions, large counted
// repetitions, long classes and alternations, many groups, patterns whose
// states multiply) matched through ReplyMatcher against 2,048-byte
// datagrams, the longest a record keeps. Each is timed on one datagram
// matched again and again ("same": what the engine has learnt of it is kept)
// and on a different datagram each time ("new": the engine meets states it
// has not seen), asking only whether it matches ("match") and asking for
// every group as a rule's $1 to $9 do ("groups"). The figures are the
// thread's processor time per match, so that other work on the machine
// does not count, beside the target of 50 µs. Patterns the engine refuses
// are listed with its reason. For contrast, the backtracking engine the
// matcher used before on the pattern of its worst report.
//
//   match_bench [--rounds N]
#include "ui/payload/ReplyMatcher.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t DatagramSize = 2048;
constexpr double TargetMicroseconds = 50;

double ThreadMicroseconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Datagrams of one kind; the round number makes each new one differ.
using Maker = std::function<Bytes(std::mt19937& random)>;

Bytes Repeated(char byte, std::size_t size, std::string_view tail = {}) {
    Bytes bytes(size - tail.size(), static_cast<std::uint8_t>(byte));
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

Bytes Drawn(std::mt19937& random, std::string_view alphabet) {
    Bytes bytes(DatagramSize);
    for (std::uint8_t& byte : bytes) {
        byte = static_cast<std::uint8_t>(alphabet[random() % alphabet.size()]);
    }
    return bytes;
}

Bytes AnyBytes(std::mt19937& random) {
    Bytes bytes(DatagramSize);
    for (std::uint8_t& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// Comma-separated words, as a device's report might be.
Bytes Fields(std::mt19937& random) {
    Bytes bytes;
    while (bytes.size() < DatagramSize) {
        const std::size_t length = 1 + random() % 8;
        for (std::size_t index = 0; index < length && bytes.size() < DatagramSize; ++index) {
            bytes.push_back(static_cast<std::uint8_t>('a' + random() % 26));
        }
        if (bytes.size() < DatagramSize - 1) {
            bytes.push_back(',');
        }
    }
    bytes.resize(DatagramSize);
    bytes.back() = 'z';
    return bytes;
}

// The datagram made the same each time, whatever the round.
Maker Same(Bytes bytes) {
    return [bytes = std::move(bytes)](std::mt19937&) { return bytes; };
}

// A class of every other byte value, written out byte by byte.
std::string LongClass() {
    std::string pattern = "^[";
    for (int byte = 1; byte < 256; byte += 2) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02x", byte);
        pattern += escape;
    }
    return pattern + "]+$";
}

// An alternation of many words, none of which is in the datagram.
std::string ManyWords() {
    std::string pattern = "(?:";
    for (int word = 0; word < 300; ++word) {
        pattern += (word > 0 ? "|w" : "w") + std::to_string(word * 7919);
    }
    return pattern + ")x";
}

struct Case {
    std::string name;
    std::string pattern;
    Maker datagram;
};

std::vector<Case> Cases() {
    return {
        {"nested alternation", "^(a|aa)+$", Same(Repeated('a', DatagramSize))},
        {"nested alternation, failing", "^(a|aa)+$", Same(Repeated('a', DatagramSize, "b"))},
        {"nested repetition", "^(a+)+$", Same(Repeated('a', DatagramSize, "b"))},
        {"optional in repetition", "^(a|a?)+$", Same(Repeated('a', DatagramSize, "b"))},
        {"deep nesting", "((((((((((a*)*)*)*)*)*)*)*)*)*)*b", Same(Repeated('a', DatagramSize))},
        {"adjacent repetitions", "(x+x+)+y", Same(Repeated('x', DatagramSize))},
        {"five greedy groups", "(.*)(.*)(.*)(.*)(.*)x", Same(Repeated('a', DatagramSize))},
        {"fields in groups", "^(([a-z]+),)*([a-z]+)$", Fields},
        {"lazy fields", "^(.*?,){100}(z)", Fields},
        {"states multiply (a|b)", "(a|b)*a(a|b){20}x", [](std::mt19937& random) { return Drawn(random, "ab"); }},
        {"states multiply, 660 wide", "(a|b)*a(a|b){660}x", [](std::mt19937& random) { return Drawn(random, "ab"); }},
        {"states multiply (bytes)", "[\\x00-\\x7f]*[\\x80-\\xff]\\C{30}\\xff\\xff", AnyBytes},
        {"large counted repetition", "\\C{999}\\xff\\xfe", AnyBytes},
        {"nested counted repetition", "(\\C{10}){99}z", AnyBytes},
        {"counted classes", "[a-z]{1000}[0-9]{900}", [](std::mt19937& random) { return Drawn(random, "ab01"); }},
        {"counted groups", "^(\\C{999})(\\C{900})", AnyBytes},
        {"counted groups, late", "(\\C{999})(\\C{900})\\xff$", AnyBytes},
        {"long class", LongClass(), AnyBytes},
        {"many words", ManyWords(), [](std::mt19937& random) { return Drawn(random, "w0123456789"); }},
        {"back-reference (refused)", "(a+)\\1", Same(Repeated('a', DatagramSize))},
        {"look-ahead (refused)", "(?=a)+b", Same(Repeated('a', DatagramSize))},
        {"too large (refused)", "[a-z]{1000}[0-9]{1000}[A-Z]{1000}", Same(Repeated('a', DatagramSize))},
    };
}

// Processor time per match, in µs, over the datagrams; the work is done
// once before the clock starts only when warm.
double Time(const std::vector<Bytes>& datagrams, const std::function<void(const Bytes&)>& match, int rounds) {
    const double start = ThreadMicroseconds();
    for (int round = 0; round < rounds; ++round) {
        match(datagrams[static_cast<std::size_t>(round) % datagrams.size()]);
    }
    return (ThreadMicroseconds() - start) / rounds;
}

const char* Verdict(double microseconds) {
    return microseconds <= TargetMicroseconds ? "" : "  over";
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    int rounds = 200;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--rounds")); at > 0 && at + 1 < arguments.size()) {
        rounds = std::max(1, arguments[at + 1].toInt());
    }

    std::printf("µs of processor time per match on a %zu-byte datagram (target: at most %.0f); %d rounds\n",
                DatagramSize, TargetMicroseconds, rounds);
    std::printf("%-30s %10s %10s %10s %10s\n", "", "match", "match", "groups", "groups");
    std::printf("%-30s %10s %10s %10s %10s\n", "pattern", "same", "new", "same", "new");
    double worst = 0;
    std::string worstName;
    for (const Case& c : Cases()) {
        const auto made = ReplyMatcher::Create(ReplyMatch::Regex(c.pattern));
        if (const auto* refused = std::get_if<ByteFormError>(&made)) {
            std::printf("%-30s refused: %s\n", c.name.c_str(), refused->message.c_str());
            continue;
        }
        const ReplyMatcher& matcher = std::get<ReplyMatcher>(made);
        std::mt19937 random(1);
        std::vector<Bytes> fresh;
        for (int round = 0; round < rounds; ++round) {
            fresh.push_back(c.datagram(random));
        }
        const std::vector<Bytes> same{fresh.front()};
        const auto matches = [&](const Bytes& datagram) { matcher.Matches(datagram); };
        const auto groups = [&](const Bytes& datagram) { matcher.Match(datagram); };
        // The first match of the same datagram teaches the engine its states.
        matches(same.front());
        groups(same.front());
        const double figures[] = {Time(same, matches, rounds), Time(fresh, matches, rounds), Time(same, groups, rounds),
                                  Time(fresh, groups, rounds)};
        std::printf("%-30s", c.name.c_str());
        for (const double figure : figures) {
            std::printf(" %10.1f", figure);
            if (figure > worst) {
                worst = figure;
                worstName = c.name;
            }
        }
        const bool over = std::any_of(std::begin(figures), std::end(figures),
                                      [](double figure) { return figure > TargetMicroseconds; });
        std::printf("%s   %s\n", over ? "  over" : "", matcher.Matches(same.front()) ? "matches" : "no match");
    }
    std::printf("worst: %.1f µs (%s)%s\n", worst, worstName.c_str(), Verdict(worst));

    // The engine before: the payload read as Latin-1 text, backtracking.
    const QRegularExpression backtracking(QStringLiteral("^(a|aa)+$"));
    for (const std::size_t size : {std::size_t{61}, DatagramSize}) {
        const QString text = QString(static_cast<qsizetype>(size - 1), QLatin1Char('a')) + QLatin1Char('b');
        const int tries = 5;
        const double start = ThreadMicroseconds();
        for (int round = 0; round < tries; ++round) {
            (void)backtracking.match(text).hasMatch();
        }
        std::printf("before: ^(a|aa)+$ on %zu bytes, backtracking: %.1f µs a match\n", size,
                    (ThreadMicroseconds() - start) / tries);
    }
    return 0;
}
