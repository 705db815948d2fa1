// The runner as its owners drive it: sends through a real terminal socket on
// 127.0.0.1, every datagram that arrives there handed to it, and a peer of
// the test's that answers.
#include "ui/savedlist/SequenceRunner.h"

#include "UdpPeer.h"
#include "WaitFor.h"
#include "ui/endpoint/TerminalSocket.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QRegularExpression>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

// Upper bound for the waits on events; a passing test does not use it up. It is also the default
// time of Expect, and the boot test spells it out as "waiting up to 10000 ms", so changing the
// value means changing that text too.
constexpr int WaitMs = 10000;

// Wires the runner to a real socket and a peer. A send goes from the runner's first callback
// through the socket to the peer, which records it and writes back what answer gives. The reply
// comes in through the socket's arrival callback, which hands it to the runner or, while holding,
// parks it in held. The runner's signals are gathered in vectors that nothing empties between
// runs, so a test that runs twice clears those it indexes or counts.
class SequenceRunnerTest : public testing::Test {
protected:
    void SetUp() override {
        // Port 0 has the system choose a free port, so tests running side by side do not collide.
        auto created =
            TerminalSocket::Create(0, [this](const TerminalSocket::Arrival& arrival, std::unique_ptr<PacketRecord>) {
                if (holding) {
                    // The bytes are copied because they are read again after this callback has
                    // returned. The stamp is kept with them, as the runner goes by when a datagram
                    // came in, not by when it is handed on.
                    held.push_back({QByteArray(reinterpret_cast<const char*>(arrival.bytes.data()),
                                               static_cast<qsizetype>(arrival.bytes.size())),
                                    arrival.sender, arrival.stamp.timeMicroseconds});
                    return;
                }
                runner.Receive(arrival.bytes, arrival.sender, arrival.stamp.timeMicroseconds);
            });
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<TerminalSocket>>(created));
        socket = std::move(std::get<std::unique_ptr<TerminalSocket>>(created));
        // One readyRead may stand for several datagrams, so the loop reads until none is pending.
        QObject::connect(&peer.socket, &QUdpSocket::readyRead, [this] {
            while (peer.socket.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = peer.socket.receiveDatagram();
                // Recorded before any answer goes out: once an expect has been met by a reply, the
                // datagram that drew it is already in received and can be compared without another
                // wait.
                received.push_back(datagram.data());
                if (answer) {
                    // Replies leave in the order of the vector, to the address and port the
                    // datagram came from, which is where the terminal socket listens.
                    for (const QByteArray& reply : answer(datagram.data())) {
                        peer.socket.writeDatagram(reply, datagram.senderAddress(),
                                                  static_cast<quint16>(datagram.senderPort()));
                    }
                }
            }
        });
        // These connections are direct, within one thread, so a signal is recorded before the call
        // that emits it returns. The tests of Stop rely on that when they look at ends straight
        // afterwards.
        QObject::connect(&runner, &SequenceRunner::progressed,
                         [this](const SequenceRunner::Progress& progress) { progresses.push_back(progress); });
        QObject::connect(&runner, &SequenceRunner::stepFinished,
                         [this](const SequenceRunner::Outcome& outcome) { outcomes.push_back(outcome); });
        QObject::connect(&runner, &SequenceRunner::finished,
                         [this](const SequenceRunner::End& end) { ends.push_back(end); });
        QObject::connect(&runner, &SequenceRunner::logged, [this](const QString& line) { logged << line; });
    }

    // The peer as a list names it.
    std::string PeerAddress() const { return "127.0.0.1:" + std::to_string(peer.port()); }

    // A list that cannot be made fails the expectation with the problem's message and comes back
    // empty, so the test goes on to a refused start instead of a crash. The ListProblem is fetched
    // only when the expectation fails, as the streamed part is not evaluated otherwise.
    SavedList List(std::vector<SavedEntry> entries) {
        auto made = SavedList::Make(std::move(entries));
        EXPECT_TRUE(std::holds_alternative<SavedList>(made)) << std::get<ListProblem>(made).message;
        return std::holds_alternative<SavedList>(made) ? std::get<SavedList>(made) : SavedList();
    }

    // Runs the entry to its end; false when it did not start or end in time.
    bool Run(const SavedList& list, const QString& name, std::uint64_t passes = 1) {
        const auto refused = runner.Start(list, name, passes);
        EXPECT_EQ(refused, std::nullopt) << refused.value_or(QString()).toStdString();
        // The wait is for ends to hold something. Before a second run in the same test ends must
        // be cleared, or this returns at once on the earlier run's end. With 0 passes a run goes
        // on until stopped, so such a run is started directly instead.
        return !refused && WaitFor([&] { return !ends.empty(); }, WaitMs);
    }

    // The step labels in the order the steps finished. A step inside a sent sequence has a dotted
    // label, such as "1.2" for the second step of the sequence sent by step 1.
    QStringList OutcomeSteps() const {
        QStringList steps;
        for (const auto& outcome : outcomes) {
            steps << outcome.step;
        }
        return steps;
    }

    UdpPeer peer;
    // Gives the replies to one datagram. While it is unset the peer records and stays silent.
    std::function<std::vector<QByteArray>(const QByteArray&)> answer;
    std::vector<QByteArray> received;
    // One item for each attempted send, refused ones included, holding the destination the runner
    // passed on; nullopt where the list names none.
    std::vector<std::optional<HostAndPort>> destinations;
    // Destinations the owner cannot reach.
    std::string refusedHost = "nowhere";
    // Made in SetUp, since creation can fail and has to be asserted. The runner's callbacks reach
    // it through the pointer at the time of the call, so it may still be null when the runner is
    // constructed.
    std::unique_ptr<TerminalSocket> socket;
    // Holding: what arrives waits here, as behind a busy event loop, until
    // the runner has the socket take in what it gathered.
    struct Held {
        QByteArray payload;
        Ipv4Endpoint sender;
        // The time the datagram was received, in microseconds, not the time it is handed to the
        // runner.
        std::int64_t time;
    };
    bool holding = false;
    std::vector<Held> held;
    // Takes in at the deadline that hand on nothing yet.
    int readerLate = 0;
    // Declared after the socket, the peer and the other members its callbacks use, so that it is
    // destroyed before them. The first callback sends and returns the send's time in microseconds,
    // or a text saying why it was refused. The second is called at an expect's deadline to take in
    // what has arrived, and returns true while more may still be waiting.
    SequenceRunner runner{
        [this](const SequenceRunner::Outgoing& outgoing) -> std::variant<std::int64_t, QString> {
            // Noted before the refusal below, so a refused destination is on record too.
            destinations.push_back(outgoing.to);
            // The refusal is made up here by comparing the host, so no test depends on a name
            // lookup.
            if (outgoing.to && outgoing.to->host == refusedHost) {
                return QStringLiteral("cannot resolve '%1'").arg(QString::fromStdString(refusedHost));
            }
            // Every send goes to the peer; what the list said is recorded.
            const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(outgoing.bytes.constData()),
                                         static_cast<std::size_t>(outgoing.bytes.size()));
            if (auto refused = socket->SendTo(bytes, {Ipv4Address::Loopback(), peer.port()})) {
                return *refused;
            }
            // In microseconds like the arrival stamps, which lets the runner tell a reply from a
            // datagram that came in before the send.
            return socket->lastSentTimeMicroseconds();
        },
        [this] {
            // Comes first: while holding, what the socket hands on here lands in held and can then
            // go to the runner in the same call.
            const bool waiting = socket->TakeGathered();
            // A reader the machine has not run yet: the system still holds
            // what arrived.
            if (readerLate > 0) {
                // Each call uses up one late turn. With readerLate at 3, three calls return true
                // and hand nothing on, and the fourth delivers what is held.
                --readerLate;
                return true;
            }
            // The exchange empties held before the first datagram is handed on, so none is
            // delivered twice and the loop does not walk a vector that a new arrival could change.
            for (const Held& arrival : std::exchange(held, {})) {
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(arrival.payload.constData());
                runner.Receive(std::span(bytes, static_cast<std::size_t>(arrival.payload.size())), arrival.sender,
                               arrival.time);
            }
            return waiting;
        }};
    // Filled as each step starts, so its last item shows the step that is running or was running
    // at the end.
    std::vector<SequenceRunner::Progress> progresses;
    // Filled as a step finishes or fails. A step cut short by Stop leaves nothing here.
    std::vector<SequenceRunner::Outcome> outcomes;
    // One item for each run that ended; a start that is refused adds none.
    std::vector<SequenceRunner::End> ends;
    QStringList logged;
};

// The text with each "AFTER" standing for a time in milliseconds, as a
// pattern of the whole.
QRegularExpression WithTimes(const QString& text) {
    // Only the fixed text is escaped; the pattern for the time goes in when the parts are joined,
    // or it would be matched literally. For example "up.AFTER" becomes ^up\.\d+\.\d{3}$, which
    // matches "up.1.250" but not "up.1.25". The anchors make it match the whole text.
    QStringList parts = text.split(QStringLiteral("AFTER"));
    for (QString& part : parts) {
        part = QRegularExpression::escape(part);
    }
    return QRegularExpression(QLatin1Char('^') + parts.join(QStringLiteral("\\d+\\.\\d{3}")) + QLatin1Char('$'));
}

SavedEntry Datagram(std::string name, SendBytesForm form, std::string data, std::optional<HostAndPort> to = {}) {
    return {std::move(name), std::move(to), SavedDatagram{form, std::move(data)}};
}

SavedEntry Sequence(std::string name, SequenceSteps steps, std::optional<HostAndPort> to = {}) {
    return {std::move(name), std::move(to), std::move(steps)};
}

// The text is expanded at the send, so a C++ literal needs doubled backslashes: "go {seq}\\r\\n"
// holds a backslash and an r, and goes out as "go 2" with CR and LF, six bytes.
SendDatagramStep Written(std::string text, std::optional<HostAndPort> to = {}) {
    return {{SendBytesForm::TextWithEscapes, std::move(text)}, std::move(to)};
}

// Without a time of its own an expect gets WaitMs, long enough that a missing reply shows as a
// failure of the test. Tests that want a timeout pass a short one.
ExpectStep Expect(ReplyMatch match, std::uint32_t withinMs = WaitMs) {
    return {std::move(match), withinMs};
}

TEST_F(SequenceRunnerTest, ABootSequenceSendsWaitsAndMeetsEachExpectedReply) {
    // The board answers the command with three replies in an order of its
    // own: each expect finds its own among them.
    answer = [](const QByteArray& datagram) -> std::vector<QByteArray> {
        if (datagram == "go 2\r\n") {
            // The literal is split after \x01 because the "ac" that follows would be read as more
            // hex digits of the escape. The length is given since the bytes are not meant as a C
            // string.
            return {"v1.2\r\n",
                    QByteArray("\x06\x01"
                               "ack",
                               5),
                    "OK"};
        }
        return {};
    };
    // The expects ask for the replies in the reverse of the order they arrive in: "OK" comes last
    // and is wanted first. So a reply that does not fit the current expect has to be kept for a
    // later one. HexPrefix returns a variant, and std::get throws if the text was not accepted as
    // hex.
    const SavedList list = List({
        Datagram("reset", SendBytesForm::HexBytes, "01 06 00 01 00 03 {crc16-modbus}",
                 HostAndPort::Parse(PeerAddress())),
        Sequence("boot",
                 {SendEntryStep{"reset"}, WaitStep{20}, Written("go {seq}\\r\\n"), Expect(ReplyMatch::Contains("OK")),
                  Expect(std::get<ReplyMatch>(ReplyMatch::HexPrefix("06 01"))),
                  Expect(ReplyMatch::Regex("^v[0-9]+\\.[0-9]+"))}),
    });
    ASSERT_TRUE(Run(list, QStringLiteral("boot")));

    // The first datagram is the six written bytes followed by their CRC, low byte first as Modbus
    // RTU sends it. {seq} is 2 in the second because the 'reset' entry was the run's first send.
    EXPECT_EQ(received, (std::vector<QByteArray>{QByteArray("\x01\x06\x00\x01\x00\x03\x98\x0B", 8), "go 2\r\n"}));
    // 'reset' brings its own destination. Neither the written step nor 'boot' names one, so the
    // second send has none.
    EXPECT_EQ(destinations, (std::vector<std::optional<HostAndPort>>{HostAndPort::Parse(PeerAddress()), std::nullopt}));
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].ending, SequenceRunner::Ending::AllDone);
    EXPECT_EQ(ends[0].message, QStringLiteral("'boot' done: 2 sent"));
    EXPECT_EQ(ends[0].sends, 2u);

    ASSERT_EQ(outcomes.size(), 6u);
    EXPECT_EQ(OutcomeSteps(), (QStringList{"1", "2", "3", "4", "5", "6"}));
    EXPECT_EQ(outcomes[0].text, QStringLiteral("sent 'reset', 8 bytes"));
    EXPECT_EQ(outcomes[1].text, QStringLiteral("waited 20 ms"));
    EXPECT_EQ(outcomes[2].text, QStringLiteral("sent 6 bytes"));
    // The text ends before the time, which differs from run to run; the outcomes are therefore
    // compared by their start.
    const QString from = QStringLiteral(" from 127.0.0.1:%1 after ").arg(peer.port());
    EXPECT_TRUE(outcomes[3].text.startsWith(QStringLiteral("reply containing 'OK'") + from))
        << outcomes[3].text.toStdString();
    EXPECT_TRUE(outcomes[4].text.startsWith(QStringLiteral("reply starting with 06 01") + from));
    EXPECT_TRUE(outcomes[5].text.startsWith(QStringLiteral("reply matching '^v[0-9]+\\.[0-9]+'") + from));
    for (const auto& outcome : outcomes) {
        EXPECT_TRUE(outcome.done) << outcome.text.toStdString();
    }

    // Progress: each step as it starts, counted among six.
    ASSERT_EQ(progresses.size(), 6u);
    // Step numbers count from 1, while the vector counts from 0.
    for (std::size_t index = 0; index < progresses.size(); ++index) {
        EXPECT_EQ(progresses[index].stepNumber, static_cast<int>(index + 1));
        EXPECT_EQ(progresses[index].stepCount, 6);
        EXPECT_EQ(progresses[index].entry, QStringLiteral("boot"));
    }
    EXPECT_EQ(progresses[0].doing, QStringLiteral("sending 'reset'"));
    EXPECT_EQ(progresses[1].doing, QStringLiteral("waiting 20 ms"));
    EXPECT_EQ(progresses[3].doing, QStringLiteral("waiting up to 10000 ms for a reply containing 'OK'"));
    // Progress is reported as a step starts, so by the fourth step both sends, steps 1 and 3, have
    // been counted.
    EXPECT_EQ(progresses[3].sends, 2u);
}

TEST_F(SequenceRunnerTest, AnExpectThatTimesOutEndsTheRunAndNamesItsStep) {
    // No answer is set, so the peer stays silent and the 50 ms run out. The third step is there to
    // show that nothing after the failing step is sent.
    const SavedList list =
        List({Sequence("silent", {Written("ping"), Expect(ReplyMatch::Contains("OK"), 50), Written("never")})});
    ASSERT_TRUE(Run(list, QStringLiteral("silent")));
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].ending, SequenceRunner::Ending::TimedOut);
    EXPECT_EQ(ends[0].step, QStringLiteral("2"));
    const QString failing =
        QStringLiteral("step 2 of 'silent': no reply containing 'OK' within 50 ms; nothing arrived");
    EXPECT_EQ(ends[0].message, failing);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_FALSE(outcomes[1].done);
    EXPECT_EQ(outcomes[1].text, QStringLiteral("no reply containing 'OK' within 50 ms; nothing arrived"));
    // The failing step's line in the log is the same text as the end's message. A run of one pass
    // has no "pass 1 of 1" line.
    EXPECT_EQ(logged, (QStringList{"step 1: sent 4 bytes", failing, "'silent' failed at step 2: 1 sent"}));
    EXPECT_TRUE(peer.NothingWaiting());
    EXPECT_EQ(received, (std::vector<QByteArray>{"ping"}));
}

// The board answers, but not what the expect waits for: the failing step's
// line shows the first datagram that came in the expect's time, in the
// expect's own form, its start when it is long.
TEST_F(SequenceRunnerTest, AnExpectThatTimesOutShowsWhatArrivedInstead) {
    answer = [](const QByteArray& datagram) -> std::vector<QByteArray> {
        // The first reply is 12 bytes, CR and LF included. Its quotes must come out escaped, and
        // its %2 must survive the filling in of the message. The second reply shows up only as
        // "and 1 more".
        if (datagram == "err") {
            return {"ERR \"3\" %2\r\n", "busy"};
        }
        if (datagram == "bin") {
            return {QByteArray("\x15\x02", 2)};
        }
        if (datagram == "long") {
            // Longer than what is shown: the message has the first 32 characters, an ellipsis and
            // the full size of 40 bytes.
            return {QByteArray(40, 'x')};
        }
        return {};
    };
    // AFTER stays in the text as a word until WithTimes turns it into the pattern for a time.
    const QString from = QStringLiteral("from 127.0.0.1:%1 after AFTER ms arrived instead").arg(peer.port());
    // In the "err" case arg fills the lowest numbered mark, which is %1, and so leaves the reply's
    // own %2 alone. The "bin" reply is shown as hex because its expect is written in hex.
    const struct {
        const char* sent;
        ReplyMatch match;
        QString instead;
    } cases[] = {
        {"err", ReplyMatch::Contains("OK"),
         QStringLiteral("\"ERR \\\"3\\\" %2\\r\\n\" (12 bytes) %1, and 1 more").arg(from)},
        {"bin", std::get<ReplyMatch>(ReplyMatch::HexPrefix("06 01")), QStringLiteral("15 02 (2 bytes) %1").arg(from)},
        {"long", ReplyMatch::Equals("y"),
         QStringLiteral("\"%1\u2026\" (40 bytes) %2").arg(QString(32, QLatin1Char('x')), from)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        // Without this Run would return at once on the previous case's end.
        ends.clear();
        // Time enough for the answers to come in on a busy machine.
        const SavedList list = List({Sequence("check", {Written(c.sent), WaitStep{20}, Expect(c.match, 300)})});
        ASSERT_TRUE(Run(list, QStringLiteral("check")));
        EXPECT_EQ(ends[0].ending, SequenceRunner::Ending::TimedOut);
        // Both marks are filled by one call of arg, in a single pass, so a %2 inside c.instead is
        // not taken for a mark.
        const QString said = QStringLiteral("step 3 of 'check': no reply %1 within 300 ms; %2")
                                 .arg(QString::fromStdString(c.match.Description()), c.instead);
        EXPECT_TRUE(WithTimes(said).match(ends[0].message).hasMatch()) << ends[0].message.toStdString() << "\n"
                                                                       << said.toStdString();
    }
}

// A looped run starts each pass at the entry's first step, {seq} counting
// on; the first pass that fails ends it, and a run until stopped ends only
// when stopped.
TEST_F(SequenceRunnerTest, ALoopGoesThroughTheEntryEachPassUntilOneFails) {
    QByteArray silentTo;
    answer = [&](const QByteArray& datagram) -> std::vector<QByteArray> {
        // The one datagram that gets no answer; it is changed between the runs below to choose the
        // pass that fails.
        if (datagram == silentTo) {
            return {};
        }
        return {"pong"};
    };
    // {seq} counts the run's sends and not the pass's, so three passes of 'ping' send p1, p2 and
    // p3.
    const SavedList list = List({Sequence("ping", {Written("p{seq}"), Expect(ReplyMatch::Contains("pong"), 1000)}),
                                 Datagram("tick", SendBytesForm::TextWithEscapes, "t{seq}")});

    silentTo = "p3";
    ASSERT_TRUE(Run(list, QStringLiteral("ping"), 5));
    EXPECT_EQ(received, (std::vector<QByteArray>{"p1", "p2", "p3"}));
    EXPECT_EQ(ends[0].ending, SequenceRunner::Ending::TimedOut);
    // passes counts those begun, the failing one included; passesDone counts those that got
    // through the last step. Here pass 3 was begun and passes 1 and 2 were completed.
    EXPECT_EQ(ends[0].passes, 3u);
    EXPECT_EQ(ends[0].passesDone, 2u);
    EXPECT_EQ(ends[0].message, QStringLiteral("step 2 of 'ping' in pass 3 of 5: no reply containing 'pong' within "
                                              "1000 ms; nothing arrived"));
    // Three lines for each of the three passes, the pass itself and its two steps, and one closing
    // line: 3 * 3 + 1 = 10. Pass 3 starts at index 6, and its failing step is at index 8.
    ASSERT_EQ(logged.size(), 10) << logged.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(logged[0], QStringLiteral("pass 1 of 5"));
    EXPECT_EQ(logged[1], QStringLiteral("step 1: sent 2 bytes"));
    EXPECT_TRUE(logged[2].startsWith(QStringLiteral("step 2: reply containing 'pong' from ")))
        << logged[2].toStdString();
    EXPECT_EQ(logged[3], QStringLiteral("pass 2 of 5"));
    EXPECT_EQ(logged[6], QStringLiteral("pass 3 of 5"));
    EXPECT_EQ(logged[8], ends[0].message);
    EXPECT_EQ(logged[9], QStringLiteral("'ping' failed at step 2 in pass 3 of 5: 3 sent"));

    // The number of passes is named in the message only when there is more than one. {seq} starts
    // at 1 again in each run.
    const struct {
        const char* name;
        std::uint64_t passes;
        std::vector<QByteArray> sent;
        QString said;
    } done[] = {
        {"ping", 2, {"p1", "p2"}, QStringLiteral("'ping' done: 2 passes, 2 sent")},
        {"tick", 3, {"t1", "t2", "t3"}, QStringLiteral("'tick' done: 3 passes, 3 sent")},
        {"tick", 1, {"t1"}, QStringLiteral("'tick' done: 1 sent")},
    };
    // Empty, it equals none of the datagrams sent below, so each of them is answered.
    silentTo.clear();
    for (const auto& c : done) {
        SCOPED_TRACE(c.said.toStdString());
        received.clear();
        ends.clear();
        ASSERT_TRUE(Run(list, QString::fromLatin1(c.name), c.passes));
        EXPECT_EQ(ends[0].ending, SequenceRunner::Ending::AllDone);
        EXPECT_EQ(ends[0].message, c.said);
        EXPECT_EQ(ends[0].passesDone, c.passes);
        // 'tick' has no expect, so its run can end before the peer has read the last datagram.
        ASSERT_TRUE(WaitFor([&] { return received.size() == c.sent.size(); }, WaitMs));
        EXPECT_EQ(received, c.sent);
    }

    // Until stopped: on past any count, each pass in the progress.
    received.clear();
    ends.clear();
    progresses.clear();
    // 0 passes means until stopped. Run is not used because it would wait for an end that comes
    // only with Stop.
    ASSERT_EQ(runner.Start(list, QStringLiteral("ping"), 0), std::nullopt);
    // Each pass waits for its "pong" before the next begins, so a fourth datagram proves that
    // three passes were completed. That is where the bound of 3 for passesDone below comes from.
    ASSERT_TRUE(WaitFor([&] { return received.size() >= 4; }, WaitMs));
    runner.Stop();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].ending, SequenceRunner::Ending::Stopped);
    // Which of the two steps is running when Stop comes depends on timing, and so do the counts;
    // the pattern leaves them open.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^'ping' stopped at step [12] in pass \\d+: \\d+ sent$"))
                    .match(ends[0].message)
                    .hasMatch())
        << ends[0].message.toStdString();
    EXPECT_GE(ends[0].passesDone, 3u);
    EXPECT_EQ(progresses.back().passes, 0u);
    EXPECT_EQ(progresses.back().pass, ends[0].passes);
}

TEST_F(SequenceRunnerTest, AReplyAnswersOneExpectAndOnlyRepliesSinceTheLastSendCount) {
    // "two" draws one reply for each of the first two expects of 'taken', and "ordered" draws one
    // that is met and one that is left over. "quiet" draws none, so 'stale' has nothing newer to
    // find.
    answer = [](const QByteArray& datagram) -> std::vector<QByteArray> {
        if (datagram == "two") {
            return {"OK", "OK"};
        }
        if (datagram == "ordered") {
            return {"first", "second"};
        }
        return {};
    };
    const SavedList list = List({
        // Two replies meet two expects; a third finds none left.
        Sequence("taken", {Written("two"), Expect(ReplyMatch::Contains("OK")), Expect(ReplyMatch::Contains("OK")),
                           Expect(ReplyMatch::Contains("OK"), 50)}),
        // "first" has arrived when "second" is met; the send after that
        // makes it an answer to something else.
        Sequence("stale", {Written("ordered"), Expect(ReplyMatch::Contains("second")), Written("quiet"),
                           Expect(ReplyMatch::Contains("first"), 50)}),
    });
    for (const char* name : {"taken", "stale"}) {
        SCOPED_TRACE(name);
        outcomes.clear();
        ends.clear();
        ASSERT_TRUE(Run(list, QString::fromLatin1(name)));
        EXPECT_EQ(ends[0].ending, SequenceRunner::Ending::TimedOut);
        EXPECT_EQ(ends[0].step, QStringLiteral("4"));
        ASSERT_EQ(outcomes.size(), 4u);
        // Step 3 is an expect in 'taken' and a send in 'stale'. It has to be done in both, so that
        // the failure at step 4 comes from the reply being used up or out of date.
        EXPECT_TRUE(outcomes[1].done && outcomes[2].done);
    }
}

TEST_F(SequenceRunnerTest, ASequenceSentByAStepRunsInItsPlaceCountingTheRunsSendsAndDestinations) {
    // These are only recorded; the send callback directs every datagram to the peer whatever the
    // list names.
    const auto board = HostAndPort::Parse("10.0.0.9:7");
    const auto other = HostAndPort::Parse("10.0.0.8:8");
    const SavedList list = List({
        Datagram("hello", SendBytesForm::TextWithEscapes, "h{seq}"),
        Sequence("inner", {SendEntryStep{"hello"}, Written("i{seq}"), Written("o{seq}", other)}, board),
        Sequence("outer", {SendEntryStep{"inner"}, SendEntryStep{"hello"}, WaitStep{0}}),
    });
    ASSERT_TRUE(Run(list, QStringLiteral("outer")));
    ASSERT_EQ(ends[0].ending, SequenceRunner::Ending::AllDone);
    EXPECT_EQ(ends[0].message, QStringLiteral("'outer' done: 4 sent"));
    ASSERT_TRUE(WaitFor([&] { return received.size() == 4; }, WaitMs));
    EXPECT_EQ(received, (std::vector<QByteArray>{"h1", "i2", "o3", "h4"}));
    // A step's own destination comes first, then that of the sequence around it. 'hello' names
    // none, so it goes to the board when 'inner' sends it and has no destination when 'outer'
    // does. The third send names the other one itself.
    EXPECT_EQ(destinations, (std::vector<std::optional<HostAndPort>>{board, board, other, std::nullopt}));
    EXPECT_EQ(OutcomeSteps(), (QStringList{"1.1", "1.2", "1.3", "2", "3"}));
    // Numbers and count in the progress are those of the entry that was started: the three steps
    // of 'inner' all report step 1 of 3. Only the outcomes carry the dotted labels.
    std::vector<int> numbers;
    for (const auto& progress : progresses) {
        numbers.push_back(progress.stepNumber);
        EXPECT_EQ(progress.stepCount, 3);
    }
    EXPECT_EQ(numbers, (std::vector<int>{1, 1, 1, 2, 3}));
}

TEST_F(SequenceRunnerTest, ADatagramEntryRunsAsOneSendWithFreshTokens) {
    // Fixed bytes in place of random ones, so that {rand:2} has a known result, 5A 5A.
    runner.SetRandomSource([](std::span<std::uint8_t> bytes) {
        for (std::uint8_t& byte : bytes) {
            byte = 0x5A;
        }
    });
    // {seq:u16be} is two bytes, high byte first, so the first send of a run gives 00 01. With the
    // two random bytes that makes four.
    const SavedList list = List({Datagram("probe", SendBytesForm::HexBytes, "{seq:u16be} {rand:2}")});
    for (int run = 0; run < 2; ++run) {
        ends.clear();
        ASSERT_TRUE(Run(list, QStringLiteral("probe")));
        EXPECT_EQ(ends[0].ending, SequenceRunner::Ending::AllDone);
        EXPECT_EQ(ends[0].message, QStringLiteral("'probe' done: 1 sent"));
    }
    ASSERT_TRUE(WaitFor([&] { return received.size() == 2; }, WaitMs));
    // Each run counts its own sends.
    EXPECT_EQ(received, (std::vector<QByteArray>(2, QByteArray("\x00\x01\x5A\x5A", 4))));
    // A datagram entry counts as a single step. The outcomes of both runs are here because only
    // ends is cleared between them.
    EXPECT_EQ(OutcomeSteps(), (QStringList{"1", "1"}));
    EXPECT_EQ(outcomes[0].text, QStringLiteral("sent 'probe', 4 bytes"));
}

TEST_F(SequenceRunnerTest, AStepsLineShowsANameHoldingPlaceMarksAsItIs) {
    // If the name were filled into the line first and the byte count in a second pass, the count
    // would replace the %1 inside the name.
    const QString name = QStringLiteral("probe %2 %1");
    const SavedList list = List({Datagram(name.toStdString(), SendBytesForm::Text, "ping")});
    ASSERT_TRUE(Run(list, name));
    ASSERT_FALSE(outcomes.empty());
    EXPECT_EQ(outcomes[0].text, QStringLiteral("sent 'probe %2 %1', 4 bytes"));
}

TEST_F(SequenceRunnerTest, StopEndsTheRunAtOnceAndNothingMoreIsSent) {
    const SavedList list = List({Sequence("long", {Written("a"), WaitStep{60000}, Written("b")})});
    ASSERT_EQ(runner.Start(list, QStringLiteral("long")), std::nullopt);
    // The second progress says that the wait has begun, which means the send before it is over.
    // Stop then falls inside the 60 s wait.
    ASSERT_TRUE(WaitFor([&] { return progresses.size() == 2; }, WaitMs));
    EXPECT_EQ(progresses[1].doing, QStringLiteral("waiting 60000 ms"));
    runner.Stop();
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].ending, SequenceRunner::Ending::Stopped);
    EXPECT_EQ(ends[0].message, QStringLiteral("'long' stopped at step 2: 1 sent"));
    EXPECT_FALSE(runner.isRunning());
    // A second Stop finds no run and must not report another end.
    runner.Stop();
    EXPECT_EQ(ends.size(), 1u);
    ASSERT_TRUE(WaitFor([&] { return received.size() == 1; }, WaitMs));
    EXPECT_TRUE(peer.NothingWaiting());
    // Only the send finished; the wait that was cut short has no outcome.
    EXPECT_EQ(outcomes.size(), 1u);
}

TEST_F(SequenceRunnerTest, ARefusedSendEndsTheRunThere) {
    const SavedList list = List({
        Datagram("far", SendBytesForm::Text, "x", HostAndPort::Parse("nowhere:9")),
        Sequence("reach", {Written("a"), SendEntryStep{"far"}, Written("b")}),
    });
    ASSERT_TRUE(Run(list, QStringLiteral("reach")));
    EXPECT_EQ(ends[0].ending, SequenceRunner::Ending::SendRefused);
    EXPECT_EQ(ends[0].message, QStringLiteral("step 2 of 'reach': 'far' not sent: cannot resolve 'nowhere'"));
    // The refused send is not counted, so only "a" is.
    EXPECT_EQ(ends[0].sends, 1u);
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_FALSE(outcomes[1].done);
    ASSERT_TRUE(WaitFor([&] { return received.size() == 1; }, WaitMs));
    EXPECT_TRUE(peer.NothingWaiting());
}

TEST_F(SequenceRunnerTest, ARunThatCannotStartSaysWhy) {
    // 'bad' is sound in itself and sends a sequence whose pattern is broken. The start has to look
    // into the entries its steps send, and to refuse before "a" goes out.
    const SavedList list = List({
        Sequence("bad", {Written("a"), SendEntryStep{"pattern"}}),
        Sequence("pattern", {Expect(ReplyMatch::Regex("(x"))}),
        Sequence("slow", {WaitStep{60000}}),
    });
    EXPECT_EQ(runner.Start(list, QStringLiteral("none")), QStringLiteral("the list has no entry 'none'"));
    // The message names the entry that holds the broken step, not the one that was started.
    // Columns count from 1: the pattern has two characters, and the parenthesis is missed just
    // past them, at column 3.
    EXPECT_EQ(runner.Start(list, QStringLiteral("bad")),
              QStringLiteral("step 1 of 'pattern': the regular expression is not valid: missing closing "
                             "parenthesis at column 3 of the pattern"));
    ASSERT_EQ(runner.Start(list, QStringLiteral("slow")), std::nullopt);
    // A start during a run is refused even for the same entry, and the run goes on until the Stop
    // below.
    EXPECT_EQ(runner.Start(list, QStringLiteral("slow")), QStringLiteral("'slow' is running"));
    runner.Stop();
    EXPECT_TRUE(received.empty());
}

// A reply the event loop has not taken in by the deadline is taken in then,
// and meets the expect when the system received it in time, also when the
// socket's reader is late to read it; one received before the send answers
// something else, however late it is taken in.
TEST_F(SequenceRunnerTest, AnExpectJudgesWhatArrivedByItsStampAtTheDeadline) {
    // From here on a reply reaches the runner only through the callback at the deadline.
    holding = true;
    answer = [](const QByteArray& datagram) -> std::vector<QByteArray> {
        if (datagram == "ping") {
            return {"pong"};
        }
        return {};
    };
    const SavedList list = List({Sequence("held", {Written("ping"), Expect(ReplyMatch::Contains("pong"), 200)}),
                                 Sequence("early", {Written("quiet"), Expect(ReplyMatch::Contains("pong"), 50)})});
    QElapsedTimer took;
    took.start();
    ASSERT_TRUE(Run(list, QStringLiteral("held")));
    // The reply came long before, but was handed on only at the deadline, so the run lasts the
    // full 200 ms. Ending sooner would mean that the reply had not been held back.
    EXPECT_GE(took.elapsed(), 200);
    EXPECT_EQ(ends[0].ending, SequenceRunner::Ending::AllDone) << ends[0].message.toStdString();
    ASSERT_EQ(outcomes.size(), 2u);
    const QRegularExpressionMatch after =
        QRegularExpression(QStringLiteral("^reply containing 'pong' from 127\\.0\\.0\\.1:%1 after (\\d+\\.\\d{3}) ms$")
                               .arg(peer.port()))
            .match(outcomes[1].text);
    ASSERT_TRUE(after.hasMatch()) << outcomes[1].text.toStdString();
    // The time in the line runs to the reply's stamp, so it stays under 200 ms although the reply
    // was handed on later.
    EXPECT_LT(after.captured(1).toDouble(), 200.0);

    // A reply the system received in time but the socket's reader has not
    // read by the deadline is waited for, up to a bound.
    const struct {
        // With 3 late turns the reply is handed on at the fourth call and still counts. With 1000
        // the runner gives up before the turns are used up.
        int readerLate;
        SequenceRunner::Ending ending;
    } lateReaders[] = {{3, SequenceRunner::Ending::AllDone}, {1000, SequenceRunner::Ending::TimedOut}};
    for (const auto& late : lateReaders) {
        SCOPED_TRACE(late.readerLate);
        readerLate = late.readerLate;
        ends.clear();
        ASSERT_TRUE(Run(list, QStringLiteral("held")));
        EXPECT_EQ(ends[0].ending, late.ending) << ends[0].message.toStdString();
        // The run that timed out leaves its "pong" held; it must not mix with the count of held
        // datagrams below.
        held.clear();
    }
    readerLate = 0;

    // A "pong" that arrived before the send, taken in only after it.
    ASSERT_TRUE(peer.SendTo(socket->boundPort(), "pong"));
    // The datagram has to be received and stamped before the run sends, or it would count as a
    // reply.
    ASSERT_TRUE(WaitFor([&] { return held.size() == 1; }, WaitMs));
    outcomes.clear();
    ends.clear();
    ASSERT_TRUE(Run(list, QStringLiteral("early")));
    EXPECT_EQ(ends[0].ending, SequenceRunner::Ending::TimedOut);
    // "nothing arrived" is expected although the "pong" is handed on at the deadline: its stamp is
    // older than the send, so it is not even shown as having arrived instead.
    EXPECT_EQ(ends[0].message,
              QStringLiteral("step 2 of 'early': no reply containing 'pong' within 50 ms; nothing arrived"));
}

}  // namespace
