// The reply rules in the terminal window: answered through the window's
// socket with real UDP on 127.0.0.1, recorded and counted as sends, switched
// from the "Reply Rules" window and kept in the settings.
#include "TerminalFixture.h"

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

    QTest::keyClick(&window, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    ReplyRulesWindow* rules = window.replies().window();
    ASSERT_NE(rules, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rules));
    EXPECT_EQ(rules->tree()->topLevelItemCount(), 2);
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
