// "Show Times" in the terminal window: a time line before each record of the
// history, chosen in the pane's menu and kept apart from the four stored
// values, and "reply after" for a datagram from where the last send went;
// real UDP on 127.0.0.1.
#include "TerminalFixture.h"

#include "ModalDialogs.h"
#include "UdpEcho.h"
#include "UdpPeer.h"
#include "WaitFor.h"
#include "core/packetlog/RecordTimes.h"
#include "ui/historyview/HistoryView.h"
#include "ui/historyview/ShownText.h"

#include <QAction>
#include <QDateTime>
#include <QMenu>
#include <QSettings>
#include <QTest>

#include <optional>
#include <string>

namespace {

using namespace TerminalControl;

// "Plain Text", sent datagrams shown.
constexpr quint32 PlainTextShowingSent = 2 << 8 | 1 << 16;

class Times : public TerminalFixture {
protected:
    void StoreShowTimes(const char* value) {
        QSettings(SettingsPath(), QSettings::IniFormat)
            .setValue(QStringLiteral("Options/ShowTimes"), QString::fromLatin1(value));
    }

    QString StoredShowTimes() {
        return QSettings(SettingsPath(), QSettings::IniFormat).value(QStringLiteral("Options/ShowTimes")).toString();
    }

    // The window talks to the device: its remote port is the device's.
    TerminalDialog& StartTalkingToDevice() {
        auto& window = Start(PlainTextShowingSent);
        Control<LineEdit>(RemotePort)->setText(QString::number(device.port()));
        return window;
    }

    // What the pane shows now.
    QString Shown() {
        auto* pane = Control<HistoryView>(TerminalControl::HistoryPane);
        pane->Flush();
        return pane->model().Text({}, pane->model().EndPosition());
    }

    // The time line of the record in a slot, from the stamps of the records
    // and the local time's offset at its time: since the record in the slot
    // before it when given, and the reply time when given.
    std::string TimeLine(int slot, std::optional<int> previousSlot, std::optional<int> sendSlot) {
        const auto stamp = [&](int index) { return dialog->history().slot(index)->stamp().timeMicroseconds; };
        RecordTimes times;
        times.timeMicroseconds = stamp(slot);
        if (previousSlot) {
            times.sincePreviousMicroseconds = stamp(slot) - stamp(*previousSlot);
        }
        if (sendSlot) {
            times.replyAfterMicroseconds = stamp(slot) - stamp(*sendSlot);
        }
        const qint64 offset = QDateTime::fromMSecsSinceEpoch(times.timeMicroseconds / 1000).offsetFromUtc();
        std::string line(RecordTimes::MostCharacters, '\0');
        line.resize(static_cast<std::size_t>(times.Render(line.data(), offset)));
        return line;
    }

    // The device's datagram to the window, once the window has it.
    void DeviceSends(UdpPeer& from, const QByteArray& text) {
        const int records = dialog->history().RecordCount();
        ASSERT_TRUE(from.SendTo(listenPort, text));
        ASSERT_TRUE(WaitFor([&] { return dialog->history().RecordCount() == records + 1; }));
    }

    // The window's datagram to the device, once the device has it.
    void WindowSends(const QByteArray& text) {
        ASSERT_EQ(dialog->SendDatagram(text), std::nullopt);
        ASSERT_EQ(device.Receive().data(), text);
    }

    UdpPeer device;
};

TEST_F(Times, TheMenuItemPutsATimeLineBeforeEachRecordAndIsKeptApartFromTheFourValues) {
    auto& window = StartTalkingToDevice();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 5000));
    DeviceSends(device, "hello");
    WindowSends("ping");
    DeviceSends(device, "pong");
    // Off, as it starts: the renderings alone, byte for byte.
    EXPECT_EQ(window.history().text(), "hellopingpong");
    EXPECT_EQ(Shown(), QStringLiteral("hellopingpong"));

    auto* pane = Control<HistoryView>(TerminalControl::HistoryPane);
    pane->setFocus();
    QTest::keyClick(pane, Qt::Key_F10, Qt::ShiftModifier);
    QMenu* menu = WaitForPopupMenu();
    ASSERT_NE(menu, nullptr);
    QAction* showTimes = window.showTimesAction();
    ASSERT_TRUE(menu->actions().contains(showTimes));
    EXPECT_EQ(showTimes->text(), QStringLiteral("Show Times"));
    EXPECT_TRUE(showTimes->isCheckable());
    EXPECT_FALSE(showTimes->isChecked());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(showTimes).center());
    EXPECT_TRUE(showTimes->isChecked());
    EXPECT_EQ(StoredShowTimes(), QStringLiteral("true"));

    const std::string expected = TimeLine(0, std::nullopt, std::nullopt) + "hello" + TimeLine(1, 0, std::nullopt) +
                                 "ping" + TimeLine(2, 1, 1) + "pong";
    EXPECT_EQ(window.history().text(), expected);
    EXPECT_EQ(Shown(), ShownText(expected));

    window.close();
    QSettings stored(SettingsPath(), QSettings::IniFormat);
    stored.beginGroup(QStringLiteral("Settings"));
    EXPECT_EQ(stored.childKeys(), (QStringList{"Flags", "IPAddr", "Lport", "Rport"}));
    EXPECT_EQ(stored.value(QStringLiteral("Flags")).toString(), QString::number(PlainTextShowingSent));
    EXPECT_EQ(stored.value(QStringLiteral("IPAddr")).toString(), QString::number(0x7F000001));
    EXPECT_EQ(stored.value(QStringLiteral("Rport")).toString(), QString::number(device.port()));

    // The next start shows times from its first record; off again, the
    // renderings alone.
    auto& next = StartTalkingToDevice();
    EXPECT_TRUE(next.showTimesAction()->isChecked());
    DeviceSends(device, "again");
    EXPECT_EQ(next.history().text(), TimeLine(0, std::nullopt, std::nullopt) + "again");
    next.showTimesAction()->trigger();
    EXPECT_EQ(next.history().text(), "again");
    EXPECT_EQ(StoredShowTimes(), QStringLiteral("false"));
}

// A device that answers at once, in the microseconds between the system
// taking the send and the window reading its clock: every reply still comes
// after its send, says how long after, and follows it by a time that is not
// negative.
TEST_F(Times, AReplyToAnImmediateEchoIsNeverStampedBeforeItsSend) {
    StoreShowTimes("true");
    Start(PlainTextShowingSent);
    UdpEcho echo;
    Control<LineEdit>(RemotePort)->setText(QString::number(echo.port()));
    int replies = 0;
    QObject::connect(dialog.get(), &TerminalDialog::arrived, [&] { ++replies; });
    const PacketHistory& history = dialog->history();
    constexpr int Sends = 20;
    for (int index = 0; index < Sends; ++index) {
        ASSERT_EQ(dialog->SendDatagram(QByteArray::number(index)), std::nullopt);
        ASSERT_TRUE(WaitFor([&] { return replies == index + 1; }));
        const int reply = (history.writeIndex() + PacketHistory::SlotCount - 1) % PacketHistory::SlotCount;
        const int send = (history.writeIndex() + PacketHistory::SlotCount - 2) % PacketHistory::SlotCount;
        ASSERT_EQ(history.slot(send)->direction(), Tx);
        ASSERT_EQ(history.slot(reply)->direction(), Rx);
        const RecordTimes& times = history.slotTimes(reply);
        EXPECT_GE(times.sincePreviousMicroseconds.value_or(-1), 0) << "reply " << index;
        EXPECT_EQ(times.replyAfterMicroseconds, times.sincePreviousMicroseconds) << "reply " << index;
        EXPECT_GE(history.slot(reply)->stamp().timeMicroseconds, history.slot(send)->stamp().timeMicroseconds)
            << "reply " << index;
    }
}

struct ReplyCase {
    const char* name;
    bool sendFirst;
    // Where the answer comes from: 0 the device, 1 another port of its
    // address, 2 the device's port on another address.
    int from;
    bool isReply;
};

class ReplyAfter : public Times, public testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyAfter, NamesOnlyADatagramFromWhereTheLastSendWent) {
    const ReplyCase& c = GetParam();
    StoreShowTimes("true");
    StartTalkingToDevice();
    UdpPeer otherPort;
    QUdpSocket otherAddress;
    ASSERT_TRUE(otherAddress.bind(QHostAddress(QStringLiteral("127.0.0.2")), device.port()));
    if (c.sendFirst) {
        WindowSends("ping");
    }
    switch (c.from) {
    case 0:
        DeviceSends(device, "pong");
        break;
    case 1:
        DeviceSends(otherPort, "pong");
        break;
    default: {
        ASSERT_EQ(otherAddress.writeDatagram("pong", QHostAddress(QHostAddress::LocalHost), listenPort), 4);
        ASSERT_TRUE(WaitFor([&] { return dialog->history().RecordCount() == (c.sendFirst ? 2 : 1); }));
        break;
    }
    }
    const int last = dialog->history().RecordCount() - 1;
    std::optional<int> previous;
    if (last > 0) {
        previous = last - 1;
    }
    std::optional<int> send;
    if (c.isReply) {
        send = 0;
    }
    EXPECT_TRUE(dialog->history().text().ends_with(TimeLine(last, previous, send) + "pong"))
        << dialog->history().text();
    EXPECT_EQ(dialog->history().text().find("reply after") != std::string_view::npos, c.isReply);
}

INSTANTIATE_TEST_SUITE_P(Answers, ReplyAfter,
                         testing::Values(ReplyCase{"FromTheDevice", true, 0, true},
                                         ReplyCase{"FromAnotherPortOfItsAddress", true, 1, false},
                                         ReplyCase{"FromItsPortOnAnotherAddress", true, 2, false},
                                         ReplyCase{"WithoutASend", false, 0, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
