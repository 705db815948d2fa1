/*
 * Drives the terminal dialog through its controls and handlers while loopback UDP peers exchange
 * real datagrams with it, then reads back the history, the pane, the status line and the collected
 * error messages. A window starts either from the stored settings or from a flags word: the low
 * byte is the send mode, the next byte the display format, and bit 16 checks the Transmitted box.
 * Received datagrams come in through the event loop, so tests wait on the record count before they
 * read, whereas a send is recorded by the time its handler returns. The port to send to is known
 * only once a window has started.
 */
#include "TerminalFixture.h"

#include "UdpPeer.h"
#include "WaitFor.h"
#include "ui/dialogkit/IpAddressEdit.h"
#include "ui/dialogkit/LineEdit.h"
#include "ui/endpoint/TerminalSocket.h"
#include "ui/historyview/HistoryView.h"
#include "ui/historyview/ShownText.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

namespace {

using namespace TerminalControl;

// Flushes the pane before reading its model from the start position to the end, so that text still
// pending in the view is part of what a test compares.
QString PaneText(TerminalDialog& dialog) {
    auto* pane = dialog.controlAs<HistoryView>(TerminalControl::HistoryPane);
    pane->Flush();
    return pane->model().Text({}, pane->model().EndPosition());
}

// The status line of a socket just made.
QString ListeningAndNothingCounted(quint16 port) {
    // The zeros are part of the match: after a rebind, equality with this text shows that the
    // counters began afresh as well as which port is bound.
    return QStringLiteral("Listening on UDP port %1 \u2014 0 received, 0 sent, 0 not shown, 0 lost").arg(port);
}

using Peer = UdpPeer;

// A window started the way a test cannot make safe outside a private
// network namespace: on its stored or default port.
class TerminalOnFixedPort : public TerminalFixture {
protected:
    // The check stands ahead of the fixture's own set-up, so the decision to skip is made before
    // anything of the window's surroundings is prepared.
    void SetUp() override {
        SKIP_WITHOUT_PRIVATE_NETWORK();
        TerminalFixture::SetUp();
    }
};

using TerminalWindow = TerminalFixture;

// With nothing stored, the address is 0, both ports are 1000, and sent packets are hidden. The
// bound port is checked apart from the box, since a box showing 1000 does not prove that the
// socket listens there.
TEST_F(TerminalOnFixedPort, FirstStartShowsTheDefaults) {
    auto& dialog = StartWithStoredSettings();
    EXPECT_EQ(Control<IpAddressEdit>(IpAddress)->address(), 0u);
    EXPECT_EQ(Control<LineEdit>(RemotePort)->text(), "1000");
    EXPECT_EQ(Control<LineEdit>(LocalPort)->text(), "1000");
    EXPECT_EQ(Control<QComboBox>(TerminalControl::SendMode)->currentText(), "Explicit Send");
    EXPECT_EQ(Control<QComboBox>(TerminalControl::DisplayFormat)->currentText(), "Hex Ascii");
    EXPECT_FALSE(Control<QCheckBox>(Transmitted)->isChecked());
    EXPECT_EQ(dialog.localPort(), 1000);
    ASSERT_NE(dialog.socket(), nullptr);
    EXPECT_EQ(dialog.socket()->boundPort(), 1000);
    EXPECT_EQ(dialog.statusText(), ListeningAndNothingCounted(1000));
    EXPECT_TRUE(messages.isEmpty());
}

// A stored local port of 0 is replaced by the default 1000, unlike a 0 typed into the box, which
// stays 0 and lets the system pick. The remote port keeps its low 16 bits: 70000 - 65536 = 4464.
TEST_F(TerminalOnFixedPort, StartUpTakesTheStoredValuesApart) {
    WriteSetting("Lport", 0);
    WriteSetting("Rport", 70000);
    WriteSetting("IPAddr", 0xC0A80114);
    // Send mode byte 5 and display format byte 9 name no item; bit 16 checks
    // the box; higher bits are ignored.
    WriteSetting("Flags", 0x80010905);
    auto& dialog = StartWithStoredSettings();
    EXPECT_EQ(dialog.localPort(), 1000);
    EXPECT_EQ(Control<LineEdit>(RemotePort)->text(), QString::number(70000 & 0xFFFF));
    EXPECT_EQ(Control<IpAddressEdit>(IpAddress)->address(), 0xC0A80114u);
    // An unknown mode leaves the combo without a selection and reads as None, but the unknown
    // format byte 9 is kept as it is in the history.
    EXPECT_EQ(Control<QComboBox>(TerminalControl::SendMode)->currentIndex(), -1);
    EXPECT_EQ(dialog.sendMode(), ::SendMode::None);
    EXPECT_EQ(Control<QComboBox>(TerminalControl::DisplayFormat)->currentIndex(), -1);
    EXPECT_EQ(dialog.history().displayFormat(), ::DisplayFormat{9});
    EXPECT_TRUE(Control<QCheckBox>(Transmitted)->isChecked());
    EXPECT_FALSE(dialog.history().hideTransmitted());
    // Filling the port box at start-up must not count as typing, or the countdown would run for a
    // port already applied.
    EXPECT_EQ(dialog.portCountdown(), 0);
}

TEST_F(TerminalWindow, ReceivedDatagramShowsInEachFormatWithItsSender) {
    struct Case {
        int format;
        QString expected;  // %1 sender port, %2 local port
    };
    // A hex row has room for 16 bytes. "Hi" takes two cells of three characters, so 48 - 6 = 42
    // spaces fill the hex part, and 16 - 2 = 14 spaces fill the text part after the colon. In
    // format 3 the end line follows the data directly, with no line break of its own.
    const Case cases[] = {
        {0, "48 69 " + QString(42, ' ') + ":Hi" + QString(14, ' ') + "\n"},
        {1, "---Start of Rx Packet IP=127.0.0.1 Local Port = %2 Remote Port= %1-----\n48 69 " + QString(42, ' ') +
                ":Hi" + QString(14, ' ') +
                "\n----End of Rx  Packet IP=127.0.0.1 Local Port = %2 Remote Port= %1-----\n"},
        {2, "Hi"},
        {3,
         "---Start of Rx Packet IP=127.0.0.1 Local Port = %2 Remote Port= %1-----\nHi"
         "----End of Rx  Packet IP=127.0.0.1 Local Port = %2 Remote Port= %1-----\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // A new window for each format, so the wait for exactly one record holds on every pass and
        // the port is read again after the start.
        auto& dialog = Start(static_cast<quint32>(c.format) << 8);
        Peer peer;
        peer.SendTo(listenPort, "Hi");
        ASSERT_TRUE(WaitFor([&] { return dialog.history().RecordCount() == 1; }, 5000));
        QString expected = c.expected;
        // Formats 0 and 2 name no ports, and QString::arg warns when a string has no place marker
        // left to fill.
        if (expected.contains("%1")) {
            expected = expected.arg(peer.port()).arg(listenPort);
        }
        EXPECT_EQ(PaneText(dialog), expected);
    }
}

// The limit is 2048 bytes: 2049 and 0 leave nothing, 2048 is kept whole. The good datagram goes
// last, so a count of 1 together with its text shows that the two before it were dropped rather
// than still on their way.
TEST_F(TerminalWindow, OverLongAndEmptyDatagramsMakeNoRecord) {
    auto& dialog = Start(2 << 8);
    Peer peer;
    peer.SendTo(listenPort, QByteArray(2049, 'x'));
    peer.SendTo(listenPort, QByteArray());
    peer.SendTo(listenPort, QByteArray(2048, 'y'));
    ASSERT_TRUE(WaitFor([&] { return dialog.history().RecordCount() == 1; }, 5000));
    EXPECT_EQ(dialog.history().text(), std::string(2048, 'y'));
    // Another ordinary datagram shows that the socket goes on being read after the ones that made
    // no record.
    peer.SendTo(listenPort, "next");
    ASSERT_TRUE(WaitFor([&] { return dialog.history().RecordCount() == 2; }, 5000));
}

// Records are kept whether or not they are shown. The sent one counts at once but stays out of the
// pane until the box is checked, and no further datagram is needed for it to appear.
TEST_F(TerminalWindow, FormatChangeAndCheckBoxReRenderFromTheRing) {
    auto& dialog = Start(2 << 8);
    Peer peer;
    Control<LineEdit>(RemotePort)->setText(QString::number(peer.port()));
    peer.SendTo(listenPort, "in");
    ASSERT_TRUE(WaitFor([&] { return dialog.history().RecordCount() == 1; }, 5000));
    Control<LineEdit>(SendBuffer)->setText("out");
    dialog.OnSendButton();
    EXPECT_EQ(dialog.history().RecordCount(), 2);
    EXPECT_EQ(PaneText(dialog), "in");

    QTest::mouseClick(Control<QCheckBox>(Transmitted), Qt::LeftButton);
    EXPECT_EQ(PaneText(dialog), "inout");

    auto* formats = Control<QComboBox>(TerminalControl::DisplayFormat);
    formats->setCurrentIndex(0);
    // QComboBox emits activated only for a user's choice, not for setCurrentIndex, so the test
    // emits it to reach the dialog's handler.
    emit formats->activated(0);
    EXPECT_EQ(PaneText(dialog), ShownText(std::string(dialog.history().text())));
    // 69 6E are the bytes of "in", the older record, and 6F 75 74 further down are those of "out",
    // which must go again when the box is unchecked.
    EXPECT_TRUE(PaneText(dialog).startsWith("69 6E "));

    QTest::mouseClick(Control<QCheckBox>(Transmitted), Qt::LeftButton);
    EXPECT_FALSE(PaneText(dialog).contains("6F 75 74"));
}

// Clearing also replaces the socket, so what the old one still holds must be read before the
// history is emptied; taken in afterwards, it would show up in the cleared pane.
TEST_F(TerminalWindow, ClearHistoryEmptiesThePaneAndListensAgain) {
    auto& dialog = Start(2 << 8);
    Peer peer;
    peer.SendTo(listenPort, "before");
    ASSERT_TRUE(WaitFor([&] { return dialog.history().RecordCount() == 1; }, 5000));
    // Waiting in the old socket when it goes: taken in, and cleared with the
    // rest.
    peer.SendTo(listenPort, "waiting");
    QTest::mouseClick(Control<QPushButton>(ClearHistory), Qt::LeftButton);
    EXPECT_EQ(PaneText(dialog), "");
    EXPECT_EQ(dialog.history().RecordCount(), 0);
    ASSERT_NE(dialog.socket(), nullptr);
    EXPECT_EQ(dialog.localPort(), 0);
    // The port asked for is still 0, so the system picks anew and the old listenPort may no longer
    // reach the window.
    const quint16 rebound = dialog.socket()->boundPort();
    peer.SendTo(rebound, "after");
    ASSERT_TRUE(WaitFor([&] { return dialog.history().RecordCount() == 1; }, 5000));
    EXPECT_EQ(PaneText(dialog), QString("after"));
}

// One send mode by its number in the flags' low byte, and whether the buffer still holds its text
// after a send.
struct SendCase {
    const char* name;
    int mode;
    bool bufferKeepsText;
};

class SendModes : public TerminalFixture, public testing::WithParamInterface<SendCase> {};

// Bit 16 is set along with the mode, so sent packets are shown. The text must arrive in one piece
// whatever the mode, and only the buffer's content afterwards depends on it.
TEST_P(SendModes, SendButtonSendsTheWholeTextAsOneDatagram) {
    auto& dialog = Start(static_cast<quint32>(GetParam().mode) | 0x10000);
    Peer peer;
    Control<LineEdit>(RemotePort)->setText(QString::number(peer.port()));
    Control<LineEdit>(SendBuffer)->setText("abc");
    QTest::mouseClick(Control<QPushButton>(Send), Qt::LeftButton);
    const QNetworkDatagram datagram = peer.Receive();
    ASSERT_TRUE(datagram.isValid());
    EXPECT_EQ(datagram.data(), "abc");
    EXPECT_EQ(datagram.senderPort(), listenPort);
    EXPECT_EQ(Control<LineEdit>(SendBuffer)->text(), GetParam().bufferKeepsText ? "abc" : "");
    // Exactly one record means the text went out once, and it makes the oldest slot the one just
    // sent.
    ASSERT_EQ(dialog.history().RecordCount(), 1);
    const PacketRecord* sent = dialog.history().slot(dialog.history().oldestIndex());
    EXPECT_EQ(sent->direction(), Tx);
    // A sent record names the destination as its peer, not the window's own endpoint; the window's
    // port stands in localPort.
    EXPECT_EQ(sent->peer(), (Ipv4Endpoint{Ipv4Address::Loopback(), peer.port()}));
    EXPECT_EQ(sent->localPort(), listenPort);
}

// Mode 5 names no item, so the combo has no selection; the button then behaves as in Explicit Send
// and leaves the text in the buffer.
INSTANTIATE_TEST_SUITE_P(Modes, SendModes,
                         testing::Values(SendCase{"Explicit", 0, true}, SendCase{"ExplicitWithClear", 1, false},
                                         SendCase{"EachCharacter", 2, false}, SendCase{"NoSelection", 5, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// In this mode each edit is a send of its own: two keys give two datagrams, while a paste is a
// single edit and gives one. The buffer is emptied after each, or the second key would send "ab".
TEST_F(TerminalWindow, SendEachCharacterSendsEveryKeystrokeAndAPasteWhole) {
    auto& dialog = Start(2);
    dialog.show();
    Peer peer;
    Control<LineEdit>(RemotePort)->setText(QString::number(peer.port()));
    auto* buffer = Control<LineEdit>(SendBuffer);
    buffer->setFocus();
    QTest::keyClicks(buffer, "ab");
    EXPECT_EQ(buffer->text(), "");
    EXPECT_EQ(peer.Receive().data(), "a");
    EXPECT_EQ(peer.Receive().data(), "b");
    // Inserting the whole string in one call changes the text once, as a paste does, where
    // keyClicks would make five separate edits.
    buffer->insert("paste");
    EXPECT_EQ(peer.Receive().data(), "paste");
    EXPECT_EQ(buffer->text(), "");
    // A character beyond ASCII goes out as its UTF-8 bytes.
    QTest::keyClicks(buffer, QStringLiteral("\u00B0"));
    EXPECT_EQ(peer.Receive().data(), "\xC2\xB0");
    // Two keys, the paste and the degree sign make four records; the two bytes of the last travel
    // in one datagram.
    EXPECT_EQ(dialog.history().RecordCount(), 4);
}

TEST_F(TerminalWindow, EnterPressesSendAndFocusReturnsToTheBuffer) {
    auto& dialog = Start(0);
    dialog.show();
    // Qt gives a widget keyboard focus only in an active window, so without this wait the focus
    // check at the end could fail for reasons outside the dialog.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 5000));
    Peer peer;
    Control<LineEdit>(RemotePort)->setText(QString::number(peer.port()));
    auto* buffer = Control<LineEdit>(SendBuffer);
    buffer->setFocus();
    QTest::keyClicks(buffer, "hello");
    QTest::keyClick(buffer, Qt::Key_Return);
    EXPECT_EQ(peer.Receive().data(), "hello");
    EXPECT_TRUE(buffer->hasFocus());
}

TEST_F(TerminalWindow, RemotePortIsReadLikeAtoiAndUsedByItsLowSixteenBits) {
    auto& dialog = Start(0);
    Peer peer;
    Control<LineEdit>(SendBuffer)->setText("x");
    // An empty box reads as 0, and 65536 keeps only its low 16 bits, which are 0 too, so none of
    // the three may leave a record.
    for (const QString& zero : {QString("0"), QString(""), QString("65536")}) {
        Control<LineEdit>(RemotePort)->setText(zero);
        dialog.OnSendButton();
    }
    // 65536 names port 0, which the system refuses; nothing reaches a peer.
    EXPECT_EQ(dialog.history().RecordCount(), 0);
    // Adding 65536 leaves the low 16 bits alone: for a peer on port 40000 the box holds 105536,
    // and the datagram still goes to 40000.
    Control<LineEdit>(RemotePort)->setText(QString::number(65536 + peer.port()));
    dialog.OnSendButton();
    ASSERT_TRUE(peer.Receive().isValid());
    EXPECT_EQ(dialog.history().RecordCount(), 1);
}

// A port box that reads as 0 sends and records nothing, in every mode, and
// the status line says why; the buffer is cleared as the mode says.
TEST_F(TerminalWindow, RemotePortOfZeroSendsNothingAndSaysWhy) {
    const struct {
        const char* name;
        int mode;
        const char* port;
        bool bufferKeepsText;
    } cases[] = {
        {"Explicit, empty box", 0, "", true},
        {"Explicit with Clear, 0", 1, "0", false},
        {"Each Character, 00", 2, "00", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto& dialog = Start(static_cast<quint32>(c.mode) | 0x10000);
        // Taken before the failed send, to be compared with the line after a later send succeeds.
        const QString listening = dialog.statusText();
        Peer peer;
        Control<LineEdit>(RemotePort)->setText(QString::fromLatin1(c.port));
        auto* buffer = Control<LineEdit>(SendBuffer);
        // In Each Character mode the edit itself sends, so the button is pressed only in the other
        // two modes.
        if (c.mode == 2) {
            buffer->insert("abc");
        } else {
            buffer->setText("abc");
            dialog.OnSendButton();
        }
        EXPECT_EQ(dialog.history().RecordCount(), 0);
        // The socket's own counter is checked besides the history, to tell a send that was not
        // attempted from one that was merely left unrecorded.
        EXPECT_EQ(dialog.socket()->Counters().sent, 0u);
        EXPECT_EQ(buffer->text(), c.bufferKeepsText ? "abc" : "");
        EXPECT_TRUE(dialog.statusText().startsWith(QStringLiteral("Not sent: the remote port is 0 \u2014 ")))
            << dialog.statusText().toStdString();

        // A port again: the line says where the terminal listens.
        Control<LineEdit>(RemotePort)->setText(QString::number(peer.port()));
        // Explicit Send still holds the earlier text, so "abcd" goes out there and "d" in the
        // other modes; the test therefore asks only that something arrives.
        buffer->insert("d");
        if (c.mode != 2) {
            dialog.OnSendButton();
        }
        ASSERT_TRUE(peer.Receive().isValid());
        // Only the part before the first dash is compared, because the counts after it have
        // changed with the packet just sent.
        EXPECT_TRUE(dialog.statusText().startsWith(listening.section(QStringLiteral(" \u2014 "), 0, 0)))
            << dialog.statusText().toStdString();
    }
}

TEST_F(TerminalWindow, AddressComesFromTheFourFieldsWithBlanksAsZero) {
    auto& dialog = Start(0);
    Peer peer;
    auto* address = Control<IpAddressEdit>(IpAddress);
    address->field(0)->setText("127");
    address->field(1)->clear();
    address->field(2)->clear();
    address->field(3)->setText("1");
    Control<LineEdit>(RemotePort)->setText(QString::number(peer.port()));
    Control<LineEdit>(SendBuffer)->setText("q");
    dialog.OnSendButton();
    EXPECT_EQ(peer.Receive().data(), "q");
}

// One character typed, two bytes sent, one character shown again. Plain text format and the
// checked box are both needed for the sent text to appear in the pane as it was typed.
TEST_F(TerminalWindow, TextGoesOutAsUtf8AndShowsBack) {
    auto& dialog = Start((2 << 8) | 0x10000);
    Peer peer;
    Control<LineEdit>(RemotePort)->setText(QString::number(peer.port()));
    Control<LineEdit>(SendBuffer)->setText(QString::fromUtf8("\xC3\xBC"));
    dialog.OnSendButton();
    EXPECT_EQ(peer.Receive().data(), QByteArray("\xC3\xBC"));
    EXPECT_EQ(PaneText(dialog), QString::fromUtf8("\xC3\xBC"));
}

// U+00FC takes two bytes in UTF-8, so 32767 of them make 65534 bytes, above the 65507 that a UDP
// datagram over IPv4 can carry. The remote port is not 0, so the refusal comes from the size and
// not from the port check.
TEST_F(TerminalWindow, FailedSendIsNotRecordedAndSaysWhy) {
    auto& dialog = Start(0);
    Control<LineEdit>(RemotePort)->setText("9");
    // More than a UDP datagram can carry.
    Control<LineEdit>(SendBuffer)->setText(QString(32767, QChar(0xFC)));
    dialog.OnSendButton();
    EXPECT_EQ(dialog.history().RecordCount(), 0);
    EXPECT_TRUE(dialog.statusText().startsWith("Not sent: ")) << dialog.statusText().toStdString();
}

// Local port changes, driven tick by tick. A port above 65535 binds its low
// 16 bits, so "65536" and "131072" are new numbers that bind ports the
// system picks. Whether the socket was made anew shows in its counters, which
// start afresh; a datagram that waits in the old one when it goes is taken in
// and shown with the old socket's local port.
TEST_F(TerminalWindow, TypingAPortRebindsOnceOnTheFourthTick) {
    // Format 3 puts the local port into the pane's text, which is how the test tells which socket
    // a record came through.
    auto& dialog = Start(3 << 8);
    Peer peer;
    auto* box = Control<LineEdit>(LocalPort);
    box->clear();
    // One tick after each key; the fourth tick after the last key applies.
    for (const QChar digit : QStringLiteral("65536")) {
        // Each key starts the countdown again. If it did not, the fourth tick would fall after the
        // fourth digit and bind 6553, a port the user was only passing through.
        box->insert(QString(digit));
        dialog.OnTimer();
        EXPECT_EQ(dialog.localPort(), 0);
    }
    // Starts at 2 because the tick after the last digit, inside the loop above, was the first.
    for (int tick = 2; tick <= 3; ++tick) {
        dialog.OnTimer();
        EXPECT_EQ(dialog.localPort(), 0) << tick;
    }
    peer.SendTo(listenPort, "waiting");
    // The handler is called directly, with no event loop run since the send, so the datagram is
    // still unread in the old socket. The record must therefore come from the rebind itself, which
    // is why its count is checked below without a wait.
    dialog.OnTimer();
    // The number typed is kept whole, though the socket is asked for 65536 & 0xFFFF = 0 and the
    // system picks the port.
    EXPECT_EQ(dialog.localPort(), 65536);
    ASSERT_NE(dialog.socket(), nullptr);
    const quint16 rebound = dialog.socket()->boundPort();
    EXPECT_EQ(dialog.statusText(), ListeningAndNothingCounted(rebound));
    EXPECT_EQ(dialog.history().RecordCount(), 1);
    // The old socket was asked for port 0: its record names the port bound.
    EXPECT_TRUE(PaneText(dialog).startsWith(
        QStringLiteral("---Start of Rx Packet IP=127.0.0.1 Local Port = %1 ").arg(listenPort)))
        << PaneText(dialog).toStdString();

    // Later ticks change nothing: what waits in the socket arrives.
    peer.SendTo(rebound, "kept");
    // Six ticks outlast a whole countdown, so one that was not stopped after applying would rebind
    // here and change the port.
    for (int tick = 0; tick < 6; ++tick) {
        dialog.OnTimer();
    }
    ASSERT_TRUE(WaitFor([&] { return dialog.history().RecordCount() == 2; }, 5000));
    EXPECT_EQ(dialog.socket()->boundPort(), rebound);
    // A socket asked for 65536 labels its records with that number, whereas one asked for 0 labels
    // them with the port it was given.
    EXPECT_TRUE(PaneText(dialog).contains("Local Port = 65536 "));
    EXPECT_TRUE(PaneText(dialog).contains("kept"));
}

// Tab moves the focus out of the box, which applies the port without any tick. The countdown must
// end at 0, or the same change would still be pending.
TEST_F(TerminalWindow, LeavingTheBoxAppliesAtOnce) {
    auto& dialog = Start(0);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 5000));
    auto* box = Control<LineEdit>(LocalPort);
    box->setFocus();
    box->setText(QStringLiteral("65536"));
    QTest::keyClick(box, Qt::Key_Tab);
    EXPECT_EQ(dialog.portCountdown(), 0);
    EXPECT_EQ(dialog.localPort(), 65536);
    ASSERT_NE(dialog.socket(), nullptr);
}

// The three texts all read as 0, the number already in use, so leaving the box must keep the
// socket. Numbers are compared, not texts.
TEST_F(TerminalWindow, SameNumberOrLeadingZeroDoesNotRebind) {
    auto& dialog = Start(2 << 8);
    Peer peer;
    auto* box = Control<LineEdit>(LocalPort);
    int waiting = 0;
    for (const QString& text : {QStringLiteral("0"), QStringLiteral("00"), QStringLiteral("")}) {
        peer.SendTo(listenPort, "waiting");
        ++waiting;
        box->setText(text);
        dialog.OnLocalPortKillFocus();
        // A rebind would let the system pick another port, and the next pass, still sending to
        // listenPort, would wait in vain for its record.
        ASSERT_TRUE(WaitFor([&] { return dialog.history().RecordCount() == waiting; }, 5000)) << text.toStdString();
    }
    EXPECT_EQ(dialog.socket()->boundPort(), listenPort);
}

// The records then name the port picked, received and sent alike; the box
// and the settings keep the 0 typed.
TEST_F(TerminalWindow, PortZeroLetsTheSystemPick) {
    // Format 1 writes the local port in both the start and the end line of a packet, and bit 16
    // makes the sent one visible too.
    auto& dialog = Start((1 << 8) | 0x10000);
    ASSERT_NE(dialog.socket(), nullptr);
    EXPECT_NE(listenPort, 0);
    EXPECT_EQ(dialog.localPort(), 0);
    EXPECT_EQ(dialog.statusText(), ListeningAndNothingCounted(listenPort));
    Peer peer;
    peer.SendTo(listenPort, "z");
    ASSERT_TRUE(WaitFor([&] { return dialog.history().RecordCount() == 1; }, 5000));
    Control<LineEdit>(RemotePort)->setText(QString::number(peer.port()));
    Control<LineEdit>(SendBuffer)->setText("y");
    dialog.OnSendButton();
    ASSERT_EQ(dialog.history().RecordCount(), 2);
    const QString picked = QStringLiteral("Local Port = %1 ").arg(listenPort);
    // Two records, one received and one sent, with two lines each that name the port: 2 x 2 = 4.
    EXPECT_EQ(PaneText(dialog).count(picked), 4) << PaneText(dialog).toStdString();
    EXPECT_FALSE(PaneText(dialog).contains("Local Port = 0 "));
    // Closing stores the settings, and the stored port must be the 0 typed; storing the picked one
    // would tie later starts to it.
    dialog.reject();
    EXPECT_EQ(ReadSetting("Lport").toString(), "0");
}

TEST_F(TerminalWindow, PortHeldByAnotherSocketKeepsTheProgramRunning) {
    QUdpSocket holder;
    // DontShareAddress makes the hold exclusive, so the window's own bind to this port has to
    // fail.
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    WriteSetting("Lport", holder.localPort());
    // This needs no private network although the port comes from the settings: the holder keeps
    // it, so the window does not get to listen on it.
    auto& dialog = StartWithStoredSettings();
    EXPECT_EQ(messages, QStringList{QString("Error unable to bind to socket on port %1").arg(holder.localPort())});
    EXPECT_EQ(dialog.socket(), nullptr);
    EXPECT_TRUE(dialog.statusText().contains("in use")) << dialog.statusText().toStdString();

    // Sending without a socket records nothing and says why.
    Control<LineEdit>(SendBuffer)->setText("x");
    dialog.OnSendButton();
    EXPECT_EQ(dialog.history().RecordCount(), 0);
    EXPECT_EQ(dialog.statusText(), "Not sent: not listening on any port");

    // Clear History tries the same port again.
    dialog.OnClearHistory();
    // The second attempt fails as the first did and adds its own message; the socket stays null
    // and the window goes on working.
    EXPECT_EQ(messages.size(), 2);
    EXPECT_EQ(dialog.socket(), nullptr);

    // Another port: the window listens.
    Control<LineEdit>(LocalPort)->setText("0");
    // 0 differs from the port that failed, so this counts as a change and a new socket is made.
    // Success adds no message, hence the count of 2 below.
    dialog.OnLocalPortKillFocus();
    ASSERT_NE(dialog.socket(), nullptr);
    EXPECT_NE(dialog.socket()->boundPort(), 0);
    EXPECT_EQ(messages.size(), 2);
}

struct CloseCase {
    const char* name;
    int how;  // 0 Close button, 1 Esc, 2 close box
    // Whether a port still counting down is applied first: a click on
    // "Close" takes the focus from the port box before the window closes.
    bool appliesCountdown;
};

class ClosingRoutes : public TerminalFixture, public testing::WithParamInterface<CloseCase> {
protected:
    // Ends the dialog by the route under test. Esc goes to whichever widget has the focus, so the
    // window must be active before this is called.
    void Close(TerminalDialog& dialog) {
        switch (GetParam().how) {
        case 0:
            // The control's name is qualified because, inside this class, plain Close finds the
            // member function first.
            QTest::mouseClick(Control<QPushButton>(TerminalControl::Close), Qt::LeftButton);
            break;
        case 1:
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            break;
        default:
            dialog.close();
            break;
        }
    }
};

// All three routes must store what the controls show, not what was last applied. The values are
// then read back twice: from the settings, and through a second window.
TEST_P(ClosingRoutes, SaveTheControlsAndTheNextStartReadsThemBack) {
    auto& dialog = Start(0);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 5000));
    Control<IpAddressEdit>(IpAddress)->setAddress(0xC0A80114);
    Control<LineEdit>(RemotePort)->setText(QString::number(65536 + 5000));
    // Typed but never applied: still stored. The port is one the fixture
    // holds, so the next start cannot listen on it and says so.
    const QString typedPort = QString::number(heldPort.localPort());
    // The text is set without giving the box the focus, so clicking the Close button takes no
    // focus from it and the port stays unapplied; that is why no message is expected before the
    // next start.
    Control<LineEdit>(LocalPort)->setText(typedPort);
    Control<QComboBox>(TerminalControl::SendMode)->setCurrentIndex(1);
    Control<QComboBox>(TerminalControl::DisplayFormat)->setCurrentIndex(2);
    Control<QCheckBox>(Transmitted)->setChecked(true);
    QSignalSpy finished(&dialog, &QDialog::finished);
    Close(dialog);
    ASSERT_EQ(finished.count(), 1);
    // The result code must be the same for the button, Esc and the close box.
    EXPECT_EQ(finished.at(0).at(0).toInt(), 2);
    EXPECT_EQ(ReadSetting("IPAddr").toString(), QString::number(0xC0A80114u));
    // The box holds 65536 + 5000 = 70536, and the low 16 bits, 5000, are what is stored.
    EXPECT_EQ(ReadSetting("Rport").toString(), "5000");
    EXPECT_EQ(ReadSetting("Lport").toString(), typedPort);
    // Packed from the controls: send mode 1 in the low byte, display format 2 in the next (0x200),
    // and the checked box as bit 16 (0x10000).
    EXPECT_EQ(ReadSetting("Flags").toString(), QString::number(0x10201));
    EXPECT_TRUE(messages.isEmpty());

    auto& next = StartWithStoredSettings();
    EXPECT_EQ(Control<IpAddressEdit>(IpAddress)->address(), 0xC0A80114u);
    // The stored number is kept even though binding it fails, so the window still knows which port
    // was asked for.
    EXPECT_EQ(next.localPort(), heldPort.localPort());
    EXPECT_EQ(messages, QStringList{QString("Error unable to bind to socket on port %1").arg(typedPort)});
    EXPECT_EQ(next.sendMode(), ::SendMode::ExplicitSendWithClear);
    EXPECT_EQ(next.history().displayFormat(), ::DisplayFormat::PlainText);
}

// The port typed is already held by the fixture, so applying it leaves a trace: an error message
// and no socket. If it is not applied, there is no message and the first socket is still bound.
TEST_P(ClosingRoutes, APortStillCountingDownIsAppliedOnlyWhenTheClickTakesTheFocus) {
    auto& dialog = Start(0);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 5000));
    // A port that cannot be bound, typed into the box; its countdown runs.
    auto* box = Control<LineEdit>(LocalPort);
    box->setFocus();
    // Selects the old text so that the typed digits replace it instead of being added to it.
    box->selectAll();
    QTest::keyClicks(box, QString::number(heldPort.localPort()));
    // No tick has passed since the last key, so the countdown stands at its full length and the
    // port is surely still pending when the window closes.
    ASSERT_EQ(dialog.portCountdown(), TerminalDialog::PortCountdownTicks);
    QSignalSpy finished(&dialog, &QDialog::finished);
    Close(dialog);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(dialog.isVisible());
    // The stored port is what the box shows on every route, whether or not it was applied first.
    EXPECT_EQ(ReadSetting("Lport").toString(), QString::number(heldPort.localPort()));
    // Nothing the timer does after the window closed applies the port.
    for (int tick = 0; tick < TerminalDialog::PortCountdownTicks; ++tick) {
        // A full countdown's worth of ticks would apply the port if closing had left it running.
        dialog.OnTimer();
    }
    if (GetParam().appliesCountdown) {
        EXPECT_EQ(messages,
                  QStringList{QString("Error unable to bind to socket on port %1").arg(heldPort.localPort())});
        EXPECT_EQ(dialog.socket(), nullptr);
    } else {
        EXPECT_TRUE(messages.isEmpty()) << messages.join(", ").toStdString();
        ASSERT_NE(dialog.socket(), nullptr);
        EXPECT_EQ(dialog.socket()->boundPort(), listenPort);
    }
}

INSTANTIATE_TEST_SUITE_P(Routes, ClosingRoutes,
                         testing::Values(CloseCase{"CloseButton", 0, true}, CloseCase{"Escape", 1, false},
                                         CloseCase{"CloseBox", 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Bytes 5 and 9 name no item, so both combos are without a selection. Each must be stored as 0: an
// index of -1 put into the flags word would spill over into the other bits.
TEST_F(TerminalOnFixedPort, CombosWithoutSelectionStoreZero) {
    WriteSetting("Flags", 0x0905);
    auto& dialog = StartWithStoredSettings();
    dialog.reject();
    EXPECT_EQ(ReadSetting("Flags").toString(), "0");
}

TEST_F(TerminalOnFixedPort, CorruptSettingsFileStartsWithDefaults) {
    // QFile::open creates a missing file but not its directory, so the path is made first.
    QDir().mkpath(QFileInfo(SettingsPath()).path());
    QFile file(SettingsPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The length is given because the data begins with a zero byte; taken as a C string, it would
    // end there and the file would be empty. The values are a word, a negative port and a number
    // too large for 32 bits.
    file.write(QByteArray("\x00\xFF[Settings\nIPAddr=banana\nLport=-7\nRport=99999999999\nFlags=\x01\x02", 60));
    file.close();
    // Unusable values must give the same defaults as a first start and must not keep the window
    // from opening or closing.
    auto& dialog = StartWithStoredSettings();
    EXPECT_EQ(Control<IpAddressEdit>(IpAddress)->address(), 0u);
    EXPECT_EQ(dialog.localPort(), 1000);
    EXPECT_EQ(Control<LineEdit>(RemotePort)->text(), "1000");
    dialog.reject();
}

// The walk begins on Close, which has the focus at start, and its fourteen steps lead round to
// Close again, so the wrap at the end is covered as well. The history pane must pass Tab on rather
// than take it as input.
TEST_F(TerminalWindow, KeyboardWalksTheTabStopsInTemplateOrder) {
    auto& dialog = Start(0);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 5000));
    EXPECT_EQ(QApplication::focusWidget(), Control<QPushButton>(Close));
    const int order[] = {TerminalControl::HistoryPane,
                         SendBuffer,
                         IpAddress,
                         RemotePort,
                         LocalPort,
                         Find,
                         TerminalControl::DisplayFormat,
                         TerminalControl::SendMode,
                         Send,
                         Transmitted,
                         ClearHistory,
                         Help,
                         Logo,
                         Close};
    for (const int id : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* expected = dialog.control(id);
        QWidget* focus = QApplication::focusWidget();
        // The address control holds the focus in one of its inner fields, hence the ancestor
        // check. It still counts as a single stop, since one Tab from it has to reach the remote
        // port.
        EXPECT_TRUE(focus == expected || expected->isAncestorOf(focus)) << "expected control " << id;
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    // One step back from Close gives Logo, so the order holds in reverse across the last pair too.
    EXPECT_EQ(QApplication::focusWidget(), dialog.control(Logo));
}

// The record is there first, so an empty history afterwards can only come from the key having
// pressed the button.
TEST_F(TerminalWindow, SpacePressesTheFocusedButton) {
    auto& dialog = Start(2 << 8);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 5000));
    Peer peer;
    peer.SendTo(listenPort, "x");
    ASSERT_TRUE(WaitFor([&] { return dialog.history().RecordCount() == 1; }, 5000));
    auto* clear = Control<QPushButton>(ClearHistory);
    clear->setFocus();
    QTest::keyClick(clear, Qt::Key_Space);
    EXPECT_EQ(dialog.history().RecordCount(), 0);
}

TEST_F(TerminalWindow, HistoryCanBeSelectedAndCopied) {
    auto& dialog = Start(0);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 5000));
    Peer peer;
    peer.SendTo(listenPort, "first");
    peer.SendTo(listenPort, "second");
    ASSERT_TRUE(WaitFor([&] { return dialog.history().RecordCount() == 2; }, 5000));
    auto* pane = Control<HistoryView>(TerminalControl::HistoryPane);
    ASSERT_NE(pane, nullptr);
    // Both records must be in the view's model before Ctrl+A, or the selection would miss text the
    // history already has.
    pane->Flush();
    pane->setFocus();
    QTest::keyClick(pane, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(pane, Qt::Key_C, Qt::ControlModifier);
    // The clipboard must match the whole rendered history as ShownText turns it into display text,
    // not just the part visible in the pane.
    EXPECT_EQ(QApplication::clipboard()->text(), ShownText(std::string(dialog.history().text())));
}

// A user who scrolls up to read is not pulled back down by new datagrams;
// the status line says how to follow again.
TEST_F(TerminalWindow, ScrollingUpHoldsTheViewUntilCtrlEnd) {
    auto& dialog = Start(2 << 8);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 5000));
    auto* pane = Control<HistoryView>(TerminalControl::HistoryPane);
    Peer peer;
    for (int line = 0; line < 60; ++line) {
        peer.SendTo(listenPort, QByteArray("line ") + QByteArray::number(line) + "\r\n");
    }
    // Sixty lines are sent but a count of 19 is awaited: the history holds a limited number of
    // records.
    ASSERT_TRUE(WaitFor([&] { return dialog.history().RecordCount() == 19; }));
    pane->Flush();
    QScrollBar* bar = pane->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0);
    // The view must be scrollable and at its end to begin with; otherwise the wheel step would
    // prove nothing about leaving the end.
    ASSERT_EQ(bar->value(), bar->maximum());
    const QString listening = dialog.statusText();

    const QPoint middle = pane->viewport()->rect().center();
    // An angle delta of 120 is one notch of a common wheel, and a positive value scrolls up. The
    // event goes to the viewport, where a scroll area takes its wheel input.
    QWheelEvent up(middle, pane->viewport()->mapToGlobal(middle), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(pane->viewport(), &up);
    const int held = bar->value();
    ASSERT_LT(held, bar->maximum());
    EXPECT_EQ(dialog.statusText(), QStringLiteral("View held: Ctrl+End follows \u2014 ") + listening);

    peer.SendTo(listenPort, "more\r\n");
    // Waits for the text, because in a full history a new record pushes out an old one and the
    // count does not grow.
    ASSERT_TRUE(WaitFor([&] { return dialog.history().text().find("more") != std::string::npos; }));
    pane->Flush();
    // The new line is in the model after the flush, yet the scroll position must be where the user
    // left it.
    EXPECT_EQ(bar->value(), held);

    pane->setFocus();
    // Ctrl+End both moves to the end and resumes following: the notice leaves the status line, and
    // the next datagram has to move the view along with it.
    QTest::keyClick(pane, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(dialog.statusText(), listening);
    peer.SendTo(listenPort, "last\r\n");
    ASSERT_TRUE(WaitFor([&] { return dialog.history().text().find("last") != std::string::npos; }));
    pane->Flush();
    EXPECT_EQ(bar->value(), bar->maximum());
}

}  // namespace
