// Faults a user can meet with the terminal window: a local port that another
// program holds, a settings file that cannot be read or written, and floods of
// datagrams that are no packet.
#include "TerminalFixture.h"

#include "UdpPeer.h"
#include "WaitFor.h"
#include "core/base/Bytes.h"
#include "ui/dialogkit/IpAddressEdit.h"
#include "ui/dialogkit/LineEdit.h"
#include "ui/endpoint/TerminalSocket.h"
#include "ui/terminal/StatusArea.h"
#include "ui/terminal/StatusField.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <ostream>
#include <string>

namespace {

using namespace TerminalControl;

using Peer = UdpPeer;

QString BindMessage(quint16 port) {
    return QStringLiteral("Error unable to bind to socket on port %1").arg(port);
}

std::string PayloadOf(const PacketRecord& record) {
    return std::string(AsText(record.payload()));
}

using TerminalFaults = TerminalFixture;

// The two ways a typed port is applied: the focus leaves the box, or four
// ticks pass after the last edit.
enum class Apply { FocusLeaves, FourTicks };

TEST_F(TerminalFaults, PortChangeToAHeldPortKeepsTheHistoryAndRetriesOnClearHistory) {
    for (const Apply apply : {Apply::FocusLeaves, Apply::FourTicks}) {
        SCOPED_TRACE(apply == Apply::FocusLeaves ? "focus leaves" : "four ticks");
        messages.clear();
        auto& dialog = Start(2 << 8);
        Peer peer;
        peer.SendTo(listenPort, "kept");
        ASSERT_TRUE(WaitFor([&] { return dialog.history().RecordCount() == 1; }));

        QUdpSocket holder;
        ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
        const quint16 held = holder.localPort();
        Control<LineEdit>(LocalPort)->setText(QString::number(held));
        if (apply == Apply::FocusLeaves) {
            dialog.OnLocalPortKillFocus();
        } else {
            for (int tick = 0; tick < TerminalDialog::PortCountdownTicks; ++tick) {
                dialog.OnTimer();
            }
        }
        EXPECT_EQ(messages, QStringList{BindMessage(held)});
        EXPECT_EQ(dialog.socket(), nullptr);
        EXPECT_EQ(dialog.localPort(), held);
        EXPECT_TRUE(dialog.statusText().contains("in use")) << dialog.statusText().toStdString();
        // What was received before is still there.
        EXPECT_EQ(dialog.history().RecordCount(), 1);
        EXPECT_EQ(dialog.history().text(), "kept");

        // "Clear History" tries the held port again and says so again.
        QTest::mouseClick(Control<QPushButton>(ClearHistory), Qt::LeftButton);
        EXPECT_EQ(messages, (QStringList{BindMessage(held), BindMessage(held)}));
        EXPECT_EQ(dialog.socket(), nullptr);

        // Closing saves the port that was typed.
        dialog.reject();
        EXPECT_EQ(ReadSetting("Lport").toString(), QString::number(held));
    }
}

// A window destroyed while open, without closing it first: its controls go
// after its own members, and the port box loses the focus as the window
// hides. No handler of the window may run then, or it would work on members
// that are gone.
TEST_F(TerminalFaults, AWindowDestroyedWhileOpenRunsNoHandlerOfItsOwn) {
    Start(2 << 8);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dialog.get(), 5000));
    auto* box = Control<LineEdit>(LocalPort);
    box->setFocus();
    ASSERT_TRUE(box->hasFocus());
    // A port that is taken: were it applied, the window would say so.
    box->setText(QString::number(heldPort.localPort()));
    ASSERT_EQ(dialog->portCountdown(), TerminalDialog::PortCountdownTicks);
    dialog.reset();
    EXPECT_EQ(messages, QStringList());
}

// Lets a port go for the window to take it, which only a private network
// namespace makes safe from other programs.
TEST_F(TerminalFaults, ClearHistoryListensOnTheTypedPortOnceItIsFree) {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    auto& dialog = Start(2 << 8);
    auto holder = std::make_unique<QUdpSocket>();
    ASSERT_TRUE(holder->bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    const quint16 held = holder->localPort();
    Control<LineEdit>(LocalPort)->setText(QString::number(held));
    dialog.OnLocalPortKillFocus();
    ASSERT_EQ(dialog.socket(), nullptr);

    holder.reset();
    QTest::mouseClick(Control<QPushButton>(ClearHistory), Qt::LeftButton);
    ASSERT_NE(dialog.socket(), nullptr);
    EXPECT_EQ(dialog.socket()->boundPort(), held);
    EXPECT_EQ(messages, QStringList{BindMessage(held)});
    Peer peer;
    peer.SendTo(held, "after");
    ASSERT_TRUE(WaitFor([&] { return dialog.history().RecordCount() == 1; }));
    EXPECT_EQ(dialog.history().text(), "after");
}

TEST_F(TerminalFaults, FloodOfOverLongAndEmptyDatagramsMakesNoRecordAndTheWindowKeepsUp) {
    auto& dialog = Start((2 << 8) | 0x10000);
    // The message, not the counters: those count the datagram that got through.
    const auto message = [&] { return dialog.findChild<StatusArea*>()->messageField()->forms(); };
    const QStringList status = message();
    Peer peer;
    const QByteArray overLong(TerminalSocket::LongestShownDatagram + 1, 'x');
    for (int datagram = 0; datagram < 1000; ++datagram) {
        peer.SendTo(listenPort, overLong);
        peer.SendTo(listenPort, QByteArray());
    }
    // The flood may fill the socket's queue, so the later datagram is sent
    // again until one gets through.
    ASSERT_TRUE(WaitFor([&] { return peer.SendTo(listenPort, "ok"), dialog.history().RecordCount() > 0; }, 10000));
    const PacketHistory& history = dialog.history();
    for (int index = history.oldestIndex(); index != history.writeIndex(); index = (index + 1) % 20) {
        EXPECT_EQ(PayloadOf(*history.slot(index)), "ok");
    }
    EXPECT_EQ(history.text().find('x'), std::string::npos);
    EXPECT_EQ(message(), status);

    // The window still sends.
    Control<LineEdit>(RemotePort)->setText(QString::number(peer.socket.localPort()));
    Control<LineEdit>(SendBuffer)->setText("reply");
    QTest::mouseClick(Control<QPushButton>(Send), Qt::LeftButton);
    ASSERT_TRUE(peer.socket.hasPendingDatagrams() || peer.socket.waitForReadyRead(3000));
    EXPECT_EQ(peer.socket.receiveDatagram().data(), "reply");
}

struct SettingsFileCase {
    const char* name;
    bool present;
    QByteArray contents;
};

void PrintTo(const SettingsFileCase& settingsFile, std::ostream* out) {
    *out << settingsFile.name;
}

// These windows start on the default port.
class UnusableSettingsFile : public TerminalFixture, public testing::WithParamInterface<SettingsFileCase> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_PRIVATE_NETWORK();
        TerminalFixture::SetUp();
    }
};

TEST_P(UnusableSettingsFile, StartsWithTheDefaultsAndClosingWritesThem) {
    if (GetParam().present) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(SettingsPath()).path()));
        QFile file(SettingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(GetParam().contents), GetParam().contents.size());
    }
    auto& dialog = StartWithStoredSettings();
    EXPECT_EQ(Control<IpAddressEdit>(IpAddress)->address(), 0u);
    EXPECT_EQ(Control<LineEdit>(RemotePort)->text(), "1000");
    EXPECT_EQ(Control<LineEdit>(LocalPort)->text(), "1000");
    EXPECT_EQ(Control<QComboBox>(TerminalControl::SendMode)->currentIndex(), 0);
    EXPECT_EQ(Control<QComboBox>(TerminalControl::DisplayFormat)->currentIndex(), 0);
    EXPECT_FALSE(Control<QCheckBox>(Transmitted)->isChecked());
    EXPECT_EQ(dialog.localPort(), 1000);
    EXPECT_NE(dialog.socket(), nullptr);
    EXPECT_TRUE(messages.isEmpty());

    QSignalSpy finished(&dialog, &QDialog::finished);
    QTest::mouseClick(Control<QPushButton>(Close), Qt::LeftButton);
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(ReadSetting("IPAddr").toString(), "0");
    EXPECT_EQ(ReadSetting("Rport").toString(), "1000");
    EXPECT_EQ(ReadSetting("Lport").toString(), "1000");
    EXPECT_EQ(ReadSetting("Flags").toString(), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Contents, UnusableSettingsFile,
    testing::Values(
        SettingsFileCase{"Missing", false, {}}, SettingsFileCase{"Empty", true, {}},
        SettingsFileCase{"BinaryGarbage", true, QByteArray("\x00\xFF\x13[\x80S\x01]\xFE=\n\x00IP=\xC3(\r\n", 19)},
        SettingsFileCase{"Negative", true, "[Settings]\nIPAddr=-1\nLport=-5\nRport=-65536\nFlags=-2\n"},
        // Cut to 32 or 16 bits, each of these would read as something else than
        // its default; so would a reading that stops at the first non-digit.
        SettingsFileCase{"TooLarge", true,
                         "[Settings]\nIPAddr=4294967297\nLport=99999999999\nRport=4294967297\n"
                         "Flags=18446744073709551617\n"},
        SettingsFileCase{"NotNumbers", true, "[Settings]\nIPAddr=192.168.1.20\nLport=12ab\nRport=0x10\nFlags=1.5\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BlockedCase {
    const char* name;
    // Makes the settings unwritable for every user, root too.
    void (*block)(const QString& settingsPath);
};

void PrintTo(const BlockedCase& blocked, std::ostream* out) {
    *out << blocked.name;
}

class UnwritableSettings : public TerminalFixture, public testing::WithParamInterface<BlockedCase> {
protected:
    void SetUp() override {
        SKIP_WITHOUT_PRIVATE_NETWORK();
        TerminalFixture::SetUp();
    }
};

TEST_P(UnwritableSettings, StartAndCloseWithoutCrashingOrWritingAnything) {
    GetParam().block(SettingsPath());
    const QString folder = QFileInfo(SettingsPath()).path();
    const bool folderIsAFile = QFileInfo(folder).isFile();
    const bool fileIsAFolder = QFileInfo(SettingsPath()).isDir();
    ASSERT_TRUE(folderIsAFile || fileIsAFolder);
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        auto& dialog = StartWithStoredSettings();
        EXPECT_EQ(Control<LineEdit>(LocalPort)->text(), "1000");
        EXPECT_EQ(Control<LineEdit>(RemotePort)->text(), "1000");
        EXPECT_EQ(Control<IpAddressEdit>(IpAddress)->address(), 0u);
        // The values typed this time are lost with the save.
        Control<LineEdit>(RemotePort)->setText("2345");
        Control<IpAddressEdit>(IpAddress)->setAddress(0xC0A80114);
        QSignalSpy finished(&dialog, &QDialog::finished);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(finished.count(), 1);
        EXPECT_EQ(QFileInfo(folder).isFile(), folderIsAFile);
        EXPECT_EQ(QFileInfo(SettingsPath()).isDir(), fileIsAFolder);
    }
}

INSTANTIATE_TEST_SUITE_P(Blocks, UnwritableSettings,
                         testing::Values(BlockedCase{"FolderNameTakenByAFile",
                                                     [](const QString& settingsPath) {
                                                         QFile blocker(QFileInfo(settingsPath).path());
                                                         ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
                                                         blocker.write("not a folder");
                                                     }},
                                         BlockedCase{"FileNameTakenByAFolder",
                                                     [](const QString& settingsPath) {
                                                         ASSERT_TRUE(QDir().mkpath(settingsPath));
                                                     }}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
