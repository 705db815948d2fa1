// The reply rules in the terminal window: answered through the window's
// socket with real UDP on 127.0.0.1, recorded and counted as sends, switched
// from the "Reply Rules" window and kept in the settings.
#include "TerminalFixture.h"

#include "StampingPeer.h"
#include "UdpPeer.h"
#include "WaitFor.h"
#include "ui/replyrules/ReplyRulesFile.h"
#include "ui/replyrules/ReplyRulesWindow.h"
#include "ui/terminal/RepeatController.h"
#include "ui/terminal/TerminalReplies.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QSettings>
#include <QTest>
#include <QTreeWidget>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace TerminalControl;

constexpr const char* Rules = R"-({"wirelark": 1, "rules": [
  {"name": "pong", "match": {"equals": "ping"}, "reply": {"form": "text", "data": "pong"}},
  {"name": "version", "match": {"regex": "^ver\\?([0-9]+)"}, "reply": {"form": "escapes", "data": "v1.$1"}, "delay_ms": 5}]}
)-";

class Replies : public TerminalFixture {
protected:
    void SetUp() override {
        TerminalFixture::SetUp();
        const QString path = ReplyRulesFile::DefaultPath(testServices.FilePath(QStringLiteral("Corvane")));
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(Rules);
    }

    void StoreSwitch(const char* value) {
        QSettings settings(SettingsPath(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("Options/ReplyRules"), QString::fromLatin1(value));
    }

    QString StoredSwitch() {
        return QSettings(SettingsPath(), QSettings::IniFormat).value(QStringLiteral("Options/ReplyRules")).toString();
    }

    // Sends the request; the answer that came back from the window's port,
    // or nothing in time.
    std::optional<QByteArray> Ask(const QByteArray& request, int waitMs = 5000) {
        peer.SendTo(listenPort, request);
        if (!WaitFor([&] { return peer.socket.hasPendingDatagrams(); }, waitMs)) {
            return std::nullopt;
        }
        const QNetworkDatagram answer = peer.socket.receiveDatagram();
        EXPECT_EQ(answer.senderPort(), listenPort);
        return answer.data();
    }

    // The history's records oldest first.
    const PacketRecord& Record(int index) {
        const PacketHistory& history = dialog->history();
        return *history.slot((history.oldestIndex() + index) % PacketHistory::SlotCount);
    }

    UdpPeer peer;
};

TEST_F(Replies, AWindowStartedWithTheSwitchOnAnswersAtOnceAndRecordsEachReplyAsSent) {
    StoreSwitch("true");
    auto& window = Start(2 << 8 | 1 << 16);
    EXPECT_EQ(Ask("ping"), QByteArray("pong"));
    EXPECT_EQ(Ask("ver?42"), QByteArray("v1.42"));
    ASSERT_TRUE(WaitFor([&] { return window.history().RecordCount() == 4; }));
    EXPECT_EQ(window.history().slot(1)->direction(), Tx);
    EXPECT_EQ(window.history().slot(1)->peer(), (Ipv4Endpoint{Ipv4Address::Loopback(), peer.port()}));
    EXPECT_EQ(window.socket()->Counters().sent, 2u);
    EXPECT_TRUE(WaitFor([&] { return window.statusText().contains(QStringLiteral("replying: 2 answered")); }))
        << window.statusText().toStdString();

    // The window's own sends to its own port are never answered.
    Control<LineEdit>(RemotePort)->setText(QString::number(listenPort));
    window.SendDatagram("ping");
    ASSERT_TRUE(WaitFor([&] { return window.history().RecordCount() == 6; }));
    EXPECT_EQ(window.replies().responder().answered(), 2u);
}

TEST_F(Replies, TheWindowsSwitchIsKeptAndTheStatusLineShowsItWhileOn) {
    auto& window = Start();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 5000));
    EXPECT_FALSE(window.replies().isReplying());
    EXPECT_EQ(Ask("ping", 300), std::nullopt);

    MoveToCorner();
    QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    ReplyRulesWindow* rules = window.replies().window();
    ASSERT_NE(rules, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rules));
    EXPECT_EQ(rules->tree()->topLevelItemCount(), 2);
    ExpectBeside(*rules);
    rules->replyingBox()->click();
    EXPECT_EQ(StoredSwitch(), QStringLiteral("true"));
    EXPECT_EQ(Ask("ping"), QByteArray("pong"));
    EXPECT_TRUE(WaitFor([&] { return window.statusText().contains(QStringLiteral("replying: 1 answered")); }));
    EXPECT_TRUE(WaitFor([&] { return rules->tree()->topLevelItem(0)->text(4) == QStringLiteral("1 answered"); }));

    rules->replyingBox()->click();
    EXPECT_EQ(StoredSwitch(), QStringLiteral("false"));
    EXPECT_EQ(Ask("ping", 300), std::nullopt);
    EXPECT_FALSE(window.statusText().contains(QStringLiteral("replying"))) << window.statusText().toStdString();
    // The four values are as they were.
    EXPECT_FALSE(ReadSetting("ReplyRules").isValid());
}

// A burst of requests, some answered at once, some after 5 ms: each reply
// is in the history behind its own request, sent after it arrived, and names
// that arrival; one sent at once right behind it.
TEST_F(Replies, EachReplyFollowsItsRequestInTheHistoryAndIsTimedFromIt) {
    StoreSwitch("true");
    auto& window = Start(2 << 8 | 1 << 16);
    StampingPeer stamping;
    const QByteArray requests[] = {"ping", "ver?1", "ping", "ping", "ver?22", "ping"};
    for (const QByteArray& request : requests) {
        stamping.SendTo(listenPort, request);
    }
    ASSERT_TRUE(WaitFor([&] { return window.history().RecordCount() == 12; }))
        << window.history().RecordCount() << " records";
    const auto text = [](const PacketRecord& record) {
        const auto payload = record.payload();
        return QByteArray(reinterpret_cast<const char*>(payload.data()), static_cast<qsizetype>(payload.size()));
    };
    int requestsSeen = 0;
    for (int slot = 0; slot < 12; ++slot) {
        const PacketRecord& record = Record(slot);
        if (record.direction() == Rx) {
            EXPECT_EQ(text(record), requests[requestsSeen]) << slot;
            ++requestsSeen;
            continue;
        }
        // The request this answers: the one before for "pong", the one it
        // names for "v1.N".
        const QByteArray reply = text(record);
        int asked = slot - 1;
        if (reply.startsWith("v1.")) {
            while (asked >= 0 && text(Record(asked)) != "ver?" + reply.mid(3)) {
                --asked;
            }
        }
        ASSERT_GE(asked, 0) << reply.data();
        const PacketRecord& request = Record(asked);
        ASSERT_EQ(request.direction(), Rx) << slot;
        EXPECT_EQ(reply, request.payload()[0] == 'p' ? QByteArray("pong") : "v1." + text(request).mid(4)) << slot;
        EXPECT_EQ(record.peer(), request.peer());
        EXPECT_EQ(record.stamp().requestTimeMicroseconds, request.stamp().timeMicroseconds) << slot;
        const std::int64_t after = record.stamp().timeMicroseconds - request.stamp().timeMicroseconds;
        EXPECT_GE(after, reply.startsWith("v1.") ? 4'000 : 0) << slot;
    }
    EXPECT_EQ(requestsSeen, 6);
    EXPECT_EQ(window.socket()->Counters().sent, 6u);
    EXPECT_EQ(window.replies().responder().answered(), 6u);
}

// The window sends to an echo: each send's time is when the system sent it,
// before the echo's system received it, and the echo that comes back is never
// stamped before the send it answers.
TEST_F(Replies, AnEchoIsNeverStampedBeforeTheSendItAnswers) {
    auto& window = Start(2 << 8 | 1 << 16);
    // Each send and its echo stay in the history.
    constexpr int Sends = (PacketHistory::SlotCount - 1) / 2;
    StampingPeer echo;
    std::vector<std::int64_t> echoReceived;
    std::atomic<bool> echoing = true;
    std::thread echoLoop([&] {
        while (echoing.load() && echoReceived.size() < Sends) {
            if (const auto received = echo.Receive(100)) {
                echoReceived.push_back(received->timeMicroseconds);
                echo.SendTo(received->senderPort, received->bytes);
            }
        }
    });
    Control<LineEdit>(RemotePort)->setText(QString::number(echo.port()));
    for (int index = 0; index < Sends; ++index) {
        ASSERT_EQ(window.SendDatagram(QByteArray::number(index)), std::nullopt);
        // Each echo back before the next send.
        ASSERT_TRUE(WaitFor([&] { return window.history().RecordCount() == 2 * (index + 1); }))
            << index << ": " << window.history().RecordCount() << " records";
    }
    echoing = false;
    echoLoop.join();
    ASSERT_EQ(echoReceived.size(), static_cast<std::size_t>(Sends));
    for (int send = 0; send < Sends; ++send) {
        const PacketRecord& sent = Record(2 * send);
        const PacketRecord& back = Record(2 * send + 1);
        ASSERT_EQ(sent.direction(), Tx);
        ASSERT_EQ(back.direction(), Rx);
        EXPECT_LE(sent.stamp().timeMicroseconds, echoReceived[static_cast<std::size_t>(send)]) << "send " << send;
        EXPECT_GE(back.stamp().timeMicroseconds, sent.stamp().timeMicroseconds) << "send " << send;
    }
}

// A repeat running beside the rules pushes their count out of the status
// line no more: each says its own.
TEST_F(Replies, TheRepliesCountStaysWhileARepeatRuns) {
    StoreSwitch("true");
    auto& window = Start();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 5000));
    UdpPeer device;
    Control<LineEdit>(RemotePort)->setText(QString::number(device.port()));
    Control<LineEdit>(SendBuffer)->setText(QStringLiteral("status?"));
    ASSERT_TRUE(window.repeat().Start(1000, 0));
    EXPECT_EQ(Ask("ping"), QByteArray("pong"));
    EXPECT_TRUE(WaitFor([&] {
        const QString text = window.statusText();
        return text.contains(QStringLiteral("replying: 1 answered")) && text.contains(QStringLiteral("repeating"));
    })) << window.statusText().toStdString();
}

}  // namespace
