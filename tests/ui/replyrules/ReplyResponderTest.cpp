// The responder as its owners drive it: a real terminal socket on 127.0.0.1
// answers by its rules on the socket's reader thread and hands what they did
// to the responder to count, and a peer of the test's sends the requests and
// receives the answers.
#include "ui/replyrules/ReplyResponder.h"

#include "StampingPeer.h"
#include "UdpPeer.h"
#include "WaitFor.h"
#include "ui/endpoint/TerminalSocket.h"
#include "ui/replyrules/ReplyRulesFile.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QSignalSpy>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The longest wait, in milliseconds, for something that should happen. Checks that nothing happens
// use shorter waits of their own, as they take their full time whenever they pass.
constexpr int WaitMs = 10000;

// Takes one or more rule objects, separated by commas, and puts them in the outer object that a
// rules file has. The error text is read only when the check fails, so std::get does not throw for
// rules that were read. On failure the test is marked failed and goes on with no rules.
ReplyRules Rules(const std::string& rules) {
    const auto read = ReplyRulesFile::Parse(QByteArray::fromStdString("{\"wirelark\": 1, \"rules\": [" + rules + "]}"));
    EXPECT_TRUE(std::holds_alternative<ReplyRules>(read)) << std::get<ListFileError>(read).Text().toStdString();
    return std::holds_alternative<ReplyRules>(read) ? std::get<ReplyRules>(read) : ReplyRules();
}

// A reply the socket sent by a rule, kept beyond the handler's call.
struct SentReply {
    // A copy of the payload, because the record it comes from is gone when the handler returns.
    QByteArray bytes;
    Ipv4Endpoint to;
    std::string rule;
};

// Gives each test its own responder, socket and peer. The responder is switched on but has no
// rules yet, so a test starts with SetRules.
class ReplyResponderTest : public testing::Test {
protected:
    void SetUp() override {
        // Joins the two halves: the answerer, which the socket uses to decide on replies, and the
        // handler, which is told afterwards what became of them.
        TerminalSocket::Answering answering{
            responder.answerer(),
            [this](const RuleReply& reply, const Ipv4Endpoint& peer, std::unique_ptr<PacketRecord> record) {
                // Comes first and without a condition, so that replies without a record are
                // counted as well.
                responder.Count(reply);
                // The tests of held back and refused replies rely on this: they expect sent to
                // grow only by the replies that went out.
                if (record) {
                    const auto payload = record->payload();
                    sent.push_back({QByteArray(reinterpret_cast<const char*>(payload.data()),
                                               static_cast<qsizetype>(payload.size())),
                                    peer, std::string(reply.rule)});
                }
            }};
        // Port 0 lets the system choose a free port, which the tests read from boundPort(). The
        // arrival handler does nothing, as the tests follow arrivals by the socket's counters.
        auto created = TerminalSocket::Create(
            0, [](const TerminalSocket::Arrival&, std::unique_ptr<PacketRecord>) {}, TerminalSocket::RingBytes,
            std::move(answering));
        // A fatal failure in SetUp keeps the test body from running, so no test meets a null
        // socket.
        ASSERT_TRUE(std::holds_alternative<std::unique_ptr<TerminalSocket>>(created));
        socket = std::move(std::get<std::unique_ptr<TerminalSocket>>(created));
        responder.SetActive(true);
    }

    // Sends the request and waits until the socket has handed it on: what
    // the rules did at once follows it.
    void Request(const QByteArray& request) {
        // Read before sending: the datagram may be counted before SendTo returns, and a later
        // reading would then wait for one more that never comes.
        const std::uint64_t before = socket->Counters().received;
        // A failed ASSERT leaves only this helper; the calling test is marked failed but
        // continues.
        ASSERT_TRUE(peer.SendTo(socket->boundPort(), request));
        ASSERT_TRUE(WaitFor([&] { return socket->Counters().received > before; }, WaitMs));
    }

    // The next reply the peer received, from the socket's port. The event
    // loop runs meanwhile.
    QByteArray Answer() {
        // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
        // value. After a timeout the next check fails too and the data is empty.
        EXPECT_TRUE(WaitFor([&] { return peer.socket.hasPendingDatagrams(); }, WaitMs));
        const QNetworkDatagram datagram = peer.socket.receiveDatagram();
        EXPECT_TRUE(datagram.isValid());
        EXPECT_EQ(datagram.senderPort(), socket->boundPort());
        return datagram.data();
    }

    // Whether no reply arrives for a while, the event loop running.
    bool NothingArrives(int waitMs = 200) {
        // A reply that a test has not yet taken with Answer counts as an arrival too, so the
        // expected ones have to be read first.
        return !WaitFor([&] { return peer.socket.hasPendingDatagrams(); }, waitMs);
    }

    // Declared before the socket and so destroyed after it, as the socket holds the responder's
    // answerer.
    ReplyResponder responder;
    std::unique_ptr<TerminalSocket> socket;
    UdpPeer peer;
    std::vector<SentReply> sent;
};

// The exchanges of a case run in order against the same rules, so a later one can depend on an
// earlier one, as with {seq} and "once".
struct Exchange {
    QByteArray request;
    // Nothing: no rule answers it.
    std::optional<QByteArray> reply;
};

// Sends each request from the peer and compares both what the handler was told and what reached
// the peer. In the case of swapped groups, 01 FF 00 gives $1 = FF and $2 = 00, so "81 $2 $1 $$ $0"
// becomes 81 00 FF 24 01 FF 00, where 24 is a single dollar sign.
TEST_F(ReplyResponderTest, EachMatchKindAnswersWhatItMatchesAndNothingElse) {
    const struct {
        const char* what;
        // Raw strings, so the backslashes reach the JSON reader as typed and are halved there:
        // ^ver\\? becomes the regex ^ver\? and matches a question mark.
        std::string rules;
        std::vector<Exchange> exchanges;
    } cases[] = {
        {"equals",
         R"-({"name": "e", "match": {"equals": "ping"}, "reply": {"form": "text", "data": "pong"}})-",
         {{"ping", "pong"}, {"ping\n", std::nullopt}, {"pin", std::nullopt}}},
        {"contains",
         R"-({"name": "c", "match": {"contains": "ping"}, "reply": {"form": "text", "data": "pong"}})-",
         {{"a ping!", "pong"}, {"pin g", std::nullopt}}},
        {"hex_prefix with a checksum",
         R"-({"name": "m", "match": {"hex_prefix": "01 03"}, "reply": {"form": "hex", "data": "01 03 02 00 2A {crc16-modbus}"}})-",
         {{QByteArray::fromHex("010300000001"), QByteArray::fromHex("010302002A399B")},
          {QByteArray::fromHex("0104"), std::nullopt}}},
        {"hex_mask",
         R"-({"name": "k", "match": {"hex_mask": "02 ?? 03"}, "reply": {"form": "hex", "data": "06"}})-",
         {{QByteArray::fromHex("02FF03"), QByteArray::fromHex("06")},
          {QByteArray::fromHex("020003"), QByteArray::fromHex("06")},
          {QByteArray::fromHex("02FF0300"), std::nullopt},
          {QByteArray::fromHex("03FF03"), std::nullopt}}},
        {"regex with a group",
         R"-({"name": "v", "match": {"regex": "^ver\\?([0-9]+)"}, "reply": {"form": "escapes", "data": "v1.$1\r\n"}})-",
         {{"ver?42", "v1.42\r\n"}, {"ver?", std::nullopt}, {"xver?1", std::nullopt}}},
        {"regex on any byte, groups swapped, $$",
         R"-({"name": "b", "match": {"regex": "^\\x01(.)(.)"}, "reply": {"form": "hex", "data": "81 $2 $1 $$ $0"}})-",
         {{QByteArray::fromHex("01FF00"), QByteArray::fromHex("8100FF24") + QByteArray::fromHex("01FF00")}}},
        {"JSON with a group and a token, its braces as typed",
         R"-({"name": "j", "match": {"regex": "^get ([a-z]+)"}, "reply": {"form": "escapes", "data": "{\"$1\":{seq}}"}})-",
         {{"get led", "{\"led\":1}"}, {"get fan", "{\"fan\":2}"}}},
        {"tokens count the rule's replies",
         R"-({"name": "n", "match": {"contains": "n"}, "reply": {"form": "escapes", "data": "#{seq}"}})-",
         {{"n", "#1"}, {"x", std::nullopt}, {"n", "#2"}}},
        {"the first rule that matches answers",
         R"-({"name": "1", "match": {"contains": "a"}, "reply": {"form": "text", "data": "first"}},
            {"name": "2", "match": {"contains": "ab"}, "reply": {"form": "text", "data": "second"}},
            {"name": "3", "match": {"contains": "b"}, "reply": {"form": "text", "data": "third"}})-",
         {{"ab", "first"}, {"b", "third"}}},
        {"once, then the next rule",
         R"-({"name": "o", "match": {"contains": "hello"}, "reply": {"form": "text", "data": "first"}, "once": true},
            {"name": "r", "match": {"contains": "hello"}, "reply": {"form": "text", "data": "again"}})-",
         {{"hello", "first"}, {"hello", "again"}, {"hello", "again"}}},
        {"a disabled rule is never tried",
         R"-({"name": "d", "match": {"contains": "x"}, "reply": {"form": "text", "data": "no"}, "enabled": false},
            {"name": "y", "match": {"contains": "x"}, "reply": {"form": "text", "data": "yes"}})-",
         {{"x", "yes"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // No value means the rules were accepted. New rules alone would not start every count
        // afresh, as rules that keep their name keep their counts.
        ASSERT_EQ(responder.SetRules(Rules(c.rules)), std::nullopt);
        // Switched on afresh: counts and tokens from the start.
        responder.SetActive(false);
        responder.SetActive(true);
        for (const Exchange& exchange : c.exchanges) {
            SCOPED_TRACE(exchange.request.toHex().toStdString());
            // Emptied before the request, so that whatever is in it afterwards belongs to this
            // exchange.
            sent.clear();
            Request(exchange.request);
            if (!exchange.reply) {
                EXPECT_TRUE(sent.empty());
                continue;
            }
            ASSERT_TRUE(WaitFor([&] { return !sent.empty(); }, WaitMs));
            // Exactly one, also where several rules match the request: the first takes it and the
            // others stay silent.
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].to, (Ipv4Endpoint{Ipv4Address::Loopback(), peer.port()}));
            // Compared as hex, so that a failure shows control and zero bytes legibly.
            EXPECT_EQ(Answer().toHex(), exchange.reply->toHex());
        }
    }
    // Answer took one datagram for each expected reply. A stray one, even from an exchange that
    // should have had none, would still be waiting here.
    EXPECT_TRUE(NothingArrives());
}

TEST_F(ReplyResponderTest, ADelayedReplyLeavesNoEarlierAndHoldsUpNoOther) {
    ASSERT_EQ(
        responder.SetRules(Rules(
            R"-({"name": "slow", "match": {"equals": "slow"}, "reply": {"form": "text", "data": "late"}, "delay_ms": 300},
                     {"name": "fast", "match": {"equals": "fast"}, "reply": {"form": "text", "data": "now"}})-")),
        std::nullopt);
    // Started before the request leaves, so the time measured can only be longer than the delay
    // counted from its arrival.
    QElapsedTimer sinceRequest;
    sinceRequest.start();
    Request("slow");
    // The request has been received by now, but its reply is not due for 300 ms.
    EXPECT_TRUE(sent.empty());
    Request("fast");
    // The fast request was sent second and is answered first, which shows that the waiting reply
    // does not block the socket.
    EXPECT_EQ(Answer(), "now");
    EXPECT_EQ(Answer(), "late");
    EXPECT_GE(sinceRequest.elapsed(), 300);
    EXPECT_EQ(responder.answered(), 2u);

    // Switched off, a reply still waiting is dropped.
    Request("slow");
    responder.SetActive(false);
    // Waits 500 ms, longer than the delay of 300, so a reply that was still planned would arrive
    // within it.
    EXPECT_TRUE(NothingArrives(500));
    EXPECT_EQ(responder.answered(), 2u);
}

// The peer waits for each answer in the system, without the event loop:
// the reader thread answers on its own, at once, and a delay counts from the
// request's arrival, to the millisecond, never less.
TEST_F(ReplyResponderTest, TheReaderAnswersAtOnceOrWhenTheDelayFromTheArrivalIsDue) {
    ASSERT_EQ(responder.SetRules(Rules(
                  R"-({"name": "now", "match": {"equals": "now"}, "reply": {"form": "text", "data": "N"}},
                     {"name": "later", "match": {"equals": "later"}, "reply": {"form": "text", "data": "L"}, "delay_ms": 20})-")),
              std::nullopt);
    // Used in place of the fixture's peer, whose helpers run the event loop while they wait and
    // would hide a reply that depends on it.
    StampingPeer stamping;
    const struct {
        const char* request;
        // Holds for the fastest round. For the delay of 20 ms it is 19, which leaves one
        // millisecond of tolerance.
        double atLeastMs;
        // Of the median, generous for a loaded machine: the event loop's
        // pace alone was up to 16 ms.
        double medianAtMostMs;
    } cases[] = {{"now", 0, 5}, {"later", 19, 25}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        std::vector<double> afterMs;
        for (int round = 0; round < 15; ++round) {
            const std::int64_t sentAt = stamping.SendTo(socket->boundPort(), c.request);
            const auto answer = stamping.Receive(WaitMs);
            ASSERT_TRUE(answer) << "no answer without the event loop";
            EXPECT_EQ(answer->senderPort, socket->boundPort());
            // Both stamps are in microseconds; the limits are in milliseconds.
            afterMs.push_back(static_cast<double>(answer->timeMicroseconds - sentAt) / 1000.0);
        }
        std::sort(afterMs.begin(), afterMs.end());
        EXPECT_GE(afterMs.front(), c.atLeastMs);
        // With 15 rounds this is the eighth fastest, so up to seven slow rounds do not fail the
        // test.
        EXPECT_LE(afterMs[afterMs.size() / 2], c.medianAtMostMs)
            << "fastest " << afterMs.front() << " ms, slowest " << afterMs.back() << " ms";
    }
}

// A reply to the socket's own address would come back to it as a new request, and a rule that
// matches its own reply would go on answering itself without end.
TEST_F(ReplyResponderTest, NoRuleAnswersTheSocketsOwnAddress) {
    ASSERT_EQ(responder.SetRules(
                  Rules(R"-({"name": "all", "match": {"contains": ""}, "reply": {"form": "text", "data": "echo"}})-")),
              std::nullopt);
    const std::uint64_t before = socket->Counters().received;
    const QByteArray request("ping");
    // Sent from the socket under test, not the peer, so that sender and receiver are the same
    // address. The 4 is the length of "ping".
    ASSERT_EQ(socket->SendTo(std::span(reinterpret_cast<const std::uint8_t*>(request.constData()), 4),
                             {Ipv4Address::Loopback(), socket->boundPort()}),
              std::nullopt);
    // Makes sure the datagram did arrive, as otherwise the empty list below would prove nothing.
    ASSERT_TRUE(WaitFor([&] { return socket->Counters().received > before; }, WaitMs));
    EXPECT_TRUE(sent.empty());
    // The same rule answers anyone else.
    Request("ping");
    EXPECT_EQ(Answer(), "echo");
}

TEST_F(ReplyResponderTest, ARuleSendsAtMostAThousandRepliesASecondAndCountsTheRest) {
    ASSERT_EQ(responder.SetRules(Rules(
                  R"-({"name": "a", "match": {"contains": "a"}, "reply": {"form": "text", "data": "A"}},
                     {"name": "b", "match": {"contains": "b"}, "reply": {"form": "text", "data": "B"}})-")),
              std::nullopt);
    responder.SetActive(false);
    responder.SetActive(true);
    // In steps that a receive queue of the system's default size holds.
    constexpr int Requests = 1200;
    // Six steps of 200, each received in full before the next is sent, so that the queue does not
    // overflow.
    constexpr int Step = 200;
    QElapsedTimer sending;
    sending.start();
    for (int step = 0; step < Requests; step += Step) {
        for (int index = 0; index < Step; ++index) {
            ASSERT_TRUE(peer.SendTo(socket->boundPort(), "a"));
        }
        // Compares with the exact total, which works because the socket is new and nothing else
        // was sent to it. A lost datagram would make this time out.
        ASSERT_TRUE(WaitFor([&] { return socket->Counters().received == static_cast<std::uint64_t>(step + Step); },
                            WaitMs));
    }
    // If the sending took longer, some requests could fall in a later second and be answered, and
    // the split into 1000 and 200 would not hold.
    ASSERT_LT(sending.elapsed(), 900) << "the requests took too long to all fall in one second";
    // Waits for the sum, because being received does not yet mean being counted: 1000 answered and
    // 200 held back make 1200.
    ASSERT_TRUE(WaitFor([&] { return responder.answered() + responder.heldBack() == Requests; }, WaitMs));
    EXPECT_EQ(responder.ruleCounts()[0].answered, 1000u);
    EXPECT_EQ(responder.ruleCounts()[0].heldBack, 200u);
    // Each rule has its own limit.
    Request("b");
    ASSERT_TRUE(WaitFor([&] { return responder.ruleCounts()[1].answered == 1; }, WaitMs));
    // A second later the rule answers again.
    WaitFor([] { return false; }, 1100);
    Request("a");
    ASSERT_TRUE(WaitFor([&] { return responder.ruleCounts()[0].answered == 1001; }, WaitMs));
    // 1000 from the burst, one from rule b and one after the pause.
    EXPECT_EQ(responder.answered(), 1002u);
    EXPECT_EQ(responder.heldBack(), 200u);
    // The held back ones were not sent at all; the others went out.
    EXPECT_EQ(sent.size(), 1002u);
    EXPECT_EQ(socket->Counters().sent, 1002u);
}

// Uses two rules, one whose reply the system refuses and one that works, to show that a refusal is
// neither counted as an answer nor in the way of later replies.
TEST_F(ReplyResponderTest, ARefusedReplyIsCountedAndReportedOnceNeverRetried) {
    // One byte longer than a UDP datagram can be: the system refuses it.
    const std::string tooLong(LargestUdpPayload + 1, 'y');
    // The refused reply has a delay of 1 ms, so the refusal comes when a waiting reply is sent,
    // not while the request is being handled.
    ASSERT_EQ(responder.SetRules(Rules(R"-({"name": "r", "match": {"contains": "x"}, "reply": {"form": "text", "data": ")-" +
                                       tooLong + R"-("}, "delay_ms": 1},
                     {"name": "s", "match": {"contains": "z"}, "reply": {"form": "text", "data": "y"}})-")),
              std::nullopt);
    // Set up before the request, since a spy records only the signals emitted after it was made.
    QSignalSpy refusals(&responder, &ReplyResponder::refusedReply);
    Request("x");
    ASSERT_TRUE(WaitFor([&] { return refusals.size() == 1; }, WaitMs));
    EXPECT_EQ(refusals[0][0].toString(), QStringLiteral("r"));
    // EMSGSIZE is the system's error for a message that is too long to send.
    EXPECT_EQ(refusals[0][1].toString(), SystemErrorText(EMSGSIZE));
    EXPECT_EQ(responder.refused(), 1u);
    EXPECT_EQ(responder.ruleCounts()[0].refused, 1u);
    EXPECT_EQ(responder.answered(), 0u);
    // The refused one is not tried again; the next datagram is the next
    // chance.
    EXPECT_TRUE(NothingArrives());
    // Looked at again after the wait above, in which a second try would have added another report.
    EXPECT_EQ(refusals.size(), 1);
    Request("z");
    ASSERT_TRUE(WaitFor([&] { return responder.answered() == 1; }, WaitMs));
    EXPECT_EQ(sent.size(), 1u);
    // The refused reply did not raise the socket's own count either.
    EXPECT_EQ(socket->Counters().sent, 1u);
    EXPECT_EQ(Answer(), "y");
}

// Follows one rule that answers only once through two changes of the list and a fresh start.
TEST_F(ReplyResponderTest, NewRulesKeepTheCountsOfRulesOfTheSameName) {
    ASSERT_EQ(
        responder.SetRules(Rules(
            R"-({"name": "p", "match": {"contains": "p"}, "reply": {"form": "escapes", "data": "{seq}"}, "once": true})-")),
        std::nullopt);
    Request("p");
    EXPECT_EQ(Answer(), "1");
    // Puts a new rule before p, so p moves from index 0 to 1. Counts kept by position would show
    // up under q.
    ASSERT_EQ(responder.SetRules(Rules(
                  R"-({"name": "q", "match": {"contains": "p"}, "reply": {"form": "text", "data": "q"}},
                     {"name": "p", "match": {"contains": "p"}, "reply": {"form": "escapes", "data": "{seq}"}, "once": true})-")),
              std::nullopt);
    // Checked before the entries below are read by index.
    ASSERT_EQ(responder.ruleCounts().size(), 2u);
    EXPECT_EQ(responder.ruleCounts()[0].answered, 0u);
    EXPECT_EQ(responder.ruleCounts()[1].answered, 1u);
    EXPECT_TRUE(responder.ruleCounts()[1].spent);
    // An edit of a spent rule does not bring it back; switching on again
    // does.
    ASSERT_EQ(
        responder.SetRules(Rules(
            R"-({"name": "p", "match": {"contains": "p"}, "reply": {"form": "escapes", "data": "{seq}"}, "once": true})-")),
        std::nullopt);
    // Now p is the only rule, so no answer can come unless its spent state was lost.
    Request("p");
    EXPECT_TRUE(NothingArrives());
    responder.SetActive(false);
    responder.SetActive(true);
    Request("p");
    // A 1 again and not a 2: the fresh start resets {seq} together with the spent state.
    EXPECT_EQ(Answer(), "1");
}

}  // namespace
