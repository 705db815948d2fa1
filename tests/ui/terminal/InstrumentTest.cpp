// What the terminal window adds to a plain terminal: counters that tell what
// was lost, datagrams typed as bytes, and captures of what it saw.
#include "TerminalFixture.h"

#include "FileSizeLimit.h"
#include "ModalDialogs.h"
#include "UdpPeer.h"
#include "WaitFor.h"
#include "core/base/Bytes.h"
#include "core/base/DatagramRing.h"
#include "core/capture/CaptureReader.h"
#include "core/packetlog/RecordingPane.h"
#include "ui/endpoint/CounterTexts.h"
#include "ui/historyview/HistoryView.h"
#include "ui/historyview/ShownText.h"
#include "ui/terminal/HistoryFiles.h"
#include "ui/terminal/SendBufferForm.h"
#include "ui/terminal/StatusArea.h"
#include "ui/terminal/StatusField.h"

#include <sys/resource.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMenu>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace TerminalControl;

using Peer = UdpPeer;

QString ActionText(const QAction* action) {
    return action->text().remove(QLatin1Char('&'));
}

class Instrument : public TerminalFixture {
protected:
    // Waits for the status line to say text (it changes at most four times
    // a second).
    bool StatusBecomes(const QString& text) {
        return WaitFor([&] { return dialog->statusText() == text; });
    }

    QString Counted(quint16 port, const char* counters) const {
        return QStringLiteral("Listening on UDP port %1 \u2014 %2").arg(port).arg(QLatin1String(counters));
    }

    QAction* FindAction(QMenu* menu, const QString& text) {
        for (QAction* action : menu->actions()) {
            if (ActionText(action) == text) {
                return action;
            }
        }
        return nullptr;
    }
};

TEST_F(Instrument, CountersTellWhatWasReceivedSentNotShownAndLost) {
    auto& dialog = Start(2 << 8);
    Peer peer;
    Control<LineEdit>(RemotePort)->setText(QString::number(peer.port()));
    EXPECT_EQ(dialog.statusText(), Counted(listenPort, "0 received, 0 sent, 0 not shown, 0 lost"));

    peer.SendTo(listenPort, "shown");
    peer.SendTo(listenPort, QByteArray());
    peer.SendTo(listenPort, QByteArray(2049, 'x'));
    Control<LineEdit>(SendBuffer)->setText("out");
    dialog.OnSendButton();
    ASSERT_TRUE(StatusBecomes(Counted(listenPort, "3 received, 1 sent, 2 not shown, 0 lost")))
        << dialog.statusText().toStdString();
    EXPECT_EQ(dialog.history().RecordCount(), 2);
    const QString tip = dialog.statusArea().countersField()->toolTip();
    EXPECT_TRUE(tip.contains(QStringLiteral("2054 bytes received, 3 bytes sent"))) << tip.toStdString();

    // A new socket counts afresh.
    QTest::mouseClick(Control<QPushButton>(ClearHistory), Qt::LeftButton);
    EXPECT_EQ(dialog.statusText(), Counted(dialog.socket()->boundPort(), "0 received, 0 sent, 0 not shown, 0 lost"));
}

// Counts the paints a widget gets.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

// A send that goes out shows where the terminal listens again; while that
// message stays, the status line is not arranged and painted again for
// every datagram (a reply rule answering a thousand requests a second would
// spend its time there), and the counters follow at their own pace.
TEST_F(Instrument, SendsLeaveTheStatusLineAloneWhileItsMessageStays) {
    auto& dialog = Start(2 << 8);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    Peer peer;
    Control<LineEdit>(RemotePort)->setText(QString::number(peer.port()));
    ASSERT_FALSE(dialog.SendDatagram("first"));
    StatusField* message = dialog.statusArea().messageField();
    PaintCounter counter(message);
    ASSERT_TRUE(WaitFor([&] { return counter.paints > 0; }));
    counter.paints = 0;
    for (int send = 0; send < 20; ++send) {
        ASSERT_FALSE(dialog.SendDatagram("again"));
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(counter.paints, 0);
    EXPECT_TRUE(StatusBecomes(Counted(listenPort, "0 received, 21 sent, 0 not shown, 0 lost")))
        << dialog.statusText().toStdString();
}

// What the system counts for this socket in /proc/net/udp (in this test's
// own network namespace when it has one): the bytes waiting in its queue,
// and the datagrams it dropped from it.
struct QueueFigures {
    std::uint64_t waitingBytes = 0;
    std::uint64_t drops = 0;
};

std::optional<QueueFigures> SystemQueue(quint16 port) {
    QFile table(QStringLiteral("/proc/net/udp"));
    if (!table.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray localColumn =
        QByteArray("00000000:") + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 13 && fields[1] == localColumn) {
            return QueueFigures{fields[4].mid(fields[4].indexOf(':') + 1).toULongLong(nullptr, 16),
                                fields.last().toULongLong()};
        }
    }
    return std::nullopt;
}

// The window takes nothing while a stream arrives (no event loop runs), more
// than its ring holds: its reader thread reads on and counts what found no
// room. Lost counts that and whatever the system dropped from the socket's
// queue, and the tooltip says which were lost where.
TEST_F(Instrument, LostCountsWhatTheSystemAndTheWindowCouldNotKeep) {
    auto& dialog = Start(2 << 8);
    Peer peer;
    const QByteArray datagram(1400, 'f');
    const auto ringHolds =
        TerminalSocket::RingBytes / DatagramRing::EntrySize(static_cast<std::size_t>(datagram.size()));
    // A few at a time, each lot read by the thread before the next is sent:
    // the reader, not the system's queue, meets the flood.
    constexpr std::uint64_t Lot = 50;
    std::uint64_t sent = 0;
    while (sent < ringHolds + 1000) {
        for (std::uint64_t index = 0; index < Lot; ++index) {
            sent += peer.SendTo(listenPort, datagram) ? 1 : 0;
        }
        const QDeadlineTimer deadline(5000);
        while (SystemQueue(listenPort).value_or(QueueFigures{}).waitingBytes > 0 && !deadline.hasExpired()) {
            std::this_thread::yield();
        }
    }
    // The queue may be empty while the reader still holds the last lot it
    // read: let it meet the full ring before the event loop starts to take.
    const QDeadlineTimer readerDone(20000);
    while (dialog.socket()->Counters().lost < sent - ringHolds && !readerDone.hasExpired()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(WaitFor(
        [&] {
            const TrafficCounters counters = dialog.socket()->Counters();
            return counters.received + counters.lost == sent;
        },
        20000))
        << CounterTexts::Terminal(dialog.socket()->Counters()).toStdString() << " of " << sent;
    const TrafficCounters counters = dialog.socket()->Counters();
    EXPECT_GE(counters.lostInRing, sent - ringHolds - counters.lostInQueue);
    const auto queue = SystemQueue(listenPort);
    ASSERT_TRUE(queue);
    EXPECT_EQ(counters.lostInQueue, queue->drops);
    // Nothing arrives after the stream: the counts show all the same.
    ASSERT_TRUE(
        StatusBecomes(Counted(listenPort, (std::to_string(counters.received) + " received, 0 sent, 0 not shown, " +
                                           std::to_string(counters.lost) + " lost")
                                              .c_str())))
        << dialog.statusText().toStdString();
    const QString tip = dialog.statusArea().countersField()->toolTip();
    EXPECT_TRUE(tip.contains(QStringLiteral("%1 lost: %2 in the system's queue, %3 in Wirelark")
                                 .arg(counters.lost)
                                 .arg(counters.lostInQueue)
                                 .arg(counters.lostInRing)))
        << tip.toStdString();
}

// A datagram that carries its number in its first four bytes.
QByteArray Numbered(std::uint32_t number) {
    QByteArray bytes(64, 'n');
    std::memcpy(bytes.data(), &number, sizeof number);
    return bytes;
}

// Each burst is still in the socket's queue or its ring, not yet taken, when
// the socket is replaced or the window closes: a recording keeps every
// datagram once, in order, and the history shows what arrived before a port
// change.
TEST_F(Instrument, ReplacingTheSocketOrClosingTheWindowLosesAndDoublesNothing) {
    auto& dialog = Start(2 << 8);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 5000));
    Peer peer;
    const QString path = testServices.FilePath(QStringLiteral("replaced.pcapng"));
    testServices.nextSaveFile = path;
    dialog.historyFiles().ToggleRecording();
    ASSERT_TRUE(dialog.historyFiles().isRecording());
    // Few enough that neither the system's queue nor the ring can overflow.
    constexpr std::uint32_t Burst = 200;
    std::uint32_t next = 0;
    const auto burst = [&] {
        for (std::uint32_t index = 0; index < Burst; ++index) {
            ASSERT_TRUE(peer.SendTo(dialog.socket()->boundPort(), Numbered(next++)));
        }
    };

    burst();
    dialog.OnClearHistory();
    EXPECT_EQ(dialog.history().RecordCount(), 0);
    burst();
    Control<LineEdit>(LocalPort)->setText(QStringLiteral("65536"));
    dialog.OnLocalPortKillFocus();
    ASSERT_NE(dialog.socket(), nullptr);
    EXPECT_EQ(dialog.localPort(), 65536);
    ASSERT_EQ(dialog.history().RecordCount(), PacketHistory::SlotCount - 1);
    const PacketRecord* newest = dialog.history().slot((dialog.history().writeIndex() + 19) % 20);
    EXPECT_EQ(std::string(AsText(newest->payload())), Numbered(2 * Burst - 1).toStdString());
    burst();
    dialog.reject();
    EXPECT_FALSE(dialog.historyFiles().isRecording());

    const auto packets = ReadCapture(path);
    ASSERT_TRUE(packets);
    ASSERT_EQ(packets->size(), next);
    for (std::uint32_t number = 0; number < next; ++number) {
        ASSERT_EQ((*packets)[number].payload, Numbered(number)) << number;
    }
}

struct FormCase {
    const char* name;
    SendBytesForm form;
    const char* typed;   // UTF-8
    QByteArray sent;     // empty: nothing
    const char* status;  // after "Not sent: ", or nothing
    int caret;
};

class SendBufferForms : public Instrument, public testing::WithParamInterface<FormCase> {};

TEST_P(SendBufferForms, SendWhatTheFormSaysOrNothingAndSayWhy) {
    const FormCase& c = GetParam();
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(mode == 0 ? "Explicit Send" : "Explicit Send with Clear");
        auto& dialog = Start(static_cast<quint32>(mode) | (2 << 8));
        Peer peer;
        Control<LineEdit>(RemotePort)->setText(QString::number(peer.port()));
        dialog.sendBufferForm().SetForm(c.form);
        auto* buffer = Control<LineEdit>(SendBuffer);
        buffer->setText(QString::fromUtf8(c.typed));
        buffer->setCursorPosition(0);
        QTest::mouseClick(Control<QPushButton>(Send), Qt::LeftButton);
        if (c.status == nullptr) {
            const QNetworkDatagram received = peer.Receive();
            ASSERT_TRUE(received.isValid());
            EXPECT_EQ(received.data(), c.sent);
            EXPECT_EQ(dialog.history().RecordCount(), 1);
            EXPECT_EQ(buffer->text(), mode == 0 ? QString::fromUtf8(c.typed) : QString());
        } else {
            EXPECT_TRUE(peer.NothingWaiting());
            EXPECT_EQ(dialog.history().RecordCount(), 0);
            EXPECT_TRUE(dialog.statusText().startsWith(QStringLiteral("Not sent: ") + QString::fromUtf8(c.status)))
                << dialog.statusText().toStdString();
            EXPECT_EQ(buffer->text(), QString::fromUtf8(c.typed));
            EXPECT_EQ(buffer->cursorPosition(), c.caret);
            EXPECT_TRUE(buffer->hasFocus() || !dialog.isVisible());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Forms, SendBufferForms,
    testing::Values(
        FormCase{"TextAsTyped", SendBytesForm::Text, "a\\x01 \xC3\xBC", QByteArray("a\\x01 \xC3\xBC"), nullptr, 0},
        FormCase{"Escapes", SendBytesForm::TextWithEscapes, "A\\r\\n\\x00\\xfF\\\\\\\"\\t\\0",
                 QByteArray("A\r\n\x00\xFF\\\"\t\x00", 9), nullptr, 0},
        FormCase{"UnknownEscape",
                 SendBytesForm::TextWithEscapes,
                 "\xC3\xBC\xC3\xBC\\q",
                 {},
                 "'\\q' at column 3 is not an escape",
                 2},
        FormCase{"HexWithSeparators", SendBytesForm::HexBytes, "01 a0:FF,0x7e-00",
                 QByteArray("\x01\xA0\xFF\x7E\x00", 5), nullptr, 0},
        FormCase{"NotAHexDigit", SendBytesForm::HexBytes, "01 AG", {}, "'G' at column 5 is not a hex digit", 4},
        FormCase{"AfterACharacterOfTwoPositions",
                 SendBytesForm::HexBytes,
                 "\xF0\x9F\x98\x80",
                 {},
                 "'\xF0\x9F\x98\x80' at column 1 is not a hex digit",
                 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Instrument, TheFormIsChosenInTheBuffersMenuKeptAndNamedByThePlaceholder) {
    auto& dialog = Start(0);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 5000));
    auto* buffer = Control<LineEdit>(SendBuffer);
    EXPECT_TRUE(buffer->placeholderText().isEmpty());

    // Right button, Menu key and Shift+F10 all open the menu.
    const std::vector<std::function<void()>> openers = {
        [&] {
            QContextMenuEvent event(QContextMenuEvent::Mouse, buffer->rect().center(),
                                    buffer->mapToGlobal(buffer->rect().center()));
            QApplication::sendEvent(buffer, &event);
        },
        [&] { QTest::keyClick(buffer, Qt::Key_Menu); },
        [&] { QTest::keyClick(buffer, Qt::Key_F10, Qt::ShiftModifier); },
    };
    const char* choices[] = {"Hex Bytes", "Text with Escapes", "Text"};
    for (std::size_t index = 0; index < openers.size(); ++index) {
        buffer->setFocus();
        openers[index]();
        QMenu* menu = WaitForPopupMenu();
        ASSERT_NE(menu, nullptr) << index;
        QAction* holds = FindAction(menu, QString::fromLatin1(SendBufferForm::MenuTitle));
        ASSERT_NE(holds, nullptr);
        ASSERT_TRUE(holds->isEnabled());
        QAction* choice = FindAction(holds->menu(), QString::fromLatin1(choices[index]));
        ASSERT_NE(choice, nullptr);
        choice->trigger();
        menu->close();
        ASSERT_TRUE(WaitFor([] { return QApplication::activePopupWidget() == nullptr; }));
    }
    EXPECT_EQ(dialog.sendBufferForm().form(), SendBytesForm::Text);

    dialog.sendBufferForm().SetForm(SendBytesForm::HexBytes);
    EXPECT_EQ(buffer->placeholderText(), QStringLiteral("hex bytes, e.g. 01 A0 FF"));
    EXPECT_EQ(ReadSetting("Flags").toString(), "0");
    {
        QSettings file(SettingsPath(), QSettings::IniFormat);
        EXPECT_EQ(file.value(QStringLiteral("Options/SendBytes")).toString(), "2");
    }
    // Every keystroke goes out as text: the form is greyed out.
    Control<QComboBox>(TerminalControl::SendMode)->setCurrentIndex(2);
    dialog.OnSendModeChange();
    buffer->setFocus();
    QTest::keyClick(buffer, Qt::Key_Menu);
    QMenu* menu = WaitForPopupMenu();
    ASSERT_NE(menu, nullptr);
    QAction* holds = FindAction(menu, QString::fromLatin1(SendBufferForm::MenuTitle));
    ASSERT_NE(holds, nullptr);
    EXPECT_FALSE(holds->isEnabled());
    menu->close();

    // The next start holds hex bytes again; a value that names no form is
    // text.
    auto& next = StartWithStoredSettings();
    EXPECT_EQ(next.sendBufferForm().form(), SendBytesForm::HexBytes);
    {
        QSettings file(SettingsPath(), QSettings::IniFormat);
        file.setValue(QStringLiteral("Options/SendBytes"), QStringLiteral("7"));
    }
    EXPECT_EQ(StartWithStoredSettings().sendBufferForm().form(), SendBytesForm::Text);
}

TEST_F(Instrument, SaveHistoryAsWritesACaptureOrTheTextAndNothingHalfWritten) {
    auto& dialog = Start(1 << 8);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 5000));
    Peer peer;
    Control<LineEdit>(RemotePort)->setText(QString::number(peer.port()));
    peer.SendTo(listenPort, "first");
    ASSERT_TRUE(WaitFor([&] { return dialog.history().RecordCount() == 1; }));
    Control<LineEdit>(SendBuffer)->setText("second");
    dialog.OnSendButton();
    ASSERT_TRUE(peer.Receive().isValid());

    // A name without an ending becomes a capture.
    testServices.nextSaveFile = testServices.FilePath(QStringLiteral("history"));
    QTest::keyClick(&dialog, Qt::Key_S, Qt::ControlModifier);
    const auto packets = ReadCapture(testServices.FilePath(QStringLiteral("history.pcapng")));
    ASSERT_TRUE(packets);
    ASSERT_EQ(packets->size(), 2u);
    const Ipv4Endpoint peerEnd{Ipv4Address::Loopback(), peer.port()};
    EXPECT_EQ((*packets)[0].source, peerEnd);
    EXPECT_EQ((*packets)[0].destination, (Ipv4Endpoint{Ipv4Address::Loopback(), listenPort}));
    EXPECT_EQ((*packets)[0].payload, "first");
    EXPECT_EQ((*packets)[1].source, (Ipv4Endpoint{Ipv4Address::Any(), listenPort}));
    EXPECT_EQ((*packets)[1].destination, peerEnd);
    EXPECT_EQ((*packets)[1].payload, "second");

    // With .txt: the history text as shown in the current format.
    testServices.nextSaveFile = testServices.FilePath(QStringLiteral("history.txt"));
    dialog.historyFiles().SaveHistoryAs(dialog.history());
    QFile text(testServices.nextSaveFile);
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    EXPECT_EQ(text.readAll().toStdString(), std::string(dialog.history().text()));

    // A folder that cannot be written: a message with the reason and the
    // path, and no file.
    const QString blocked = testServices.FilePath(QStringLiteral("missing/history.pcapng"));
    testServices.nextSaveFile = blocked;
    dialog.historyFiles().SaveHistoryAs(dialog.history());
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains(blocked)) << messages[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(blocked));
    EXPECT_EQ(testServices.fileQuestions.size(), 3);
}

struct ShownCase {
    const char* name;
    int format;
    bool showTransmitted;
};

class ShownCopiedSaved : public Instrument, public testing::WithParamInterface<ShownCase> {};

// Datagrams of many lengths arrive and go out: more than the ring of records
// holds, and in the hex formats more text than the history's room. What the
// pane shows, a copy of all of it, and the history saved as text are exactly
// what rendering every record as it came gives: a history whose pane took the
// text at every change.
TEST_P(ShownCopiedSaved, AreWhatRenderingEveryRecordAsItCameGives) {
    const ShownCase& c = GetParam();
    auto& dialog = Start((static_cast<quint32>(c.format) << 8) | (c.showTransmitted ? 0x10000u : 0u));
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 5000));
    Peer peer;
    Control<LineEdit>(RemotePort)->setText(QString::number(peer.port()));
    RecordingPane eagerPane;
    PacketHistory eager(&eagerPane);
    eager.Reset(::DisplayFormat{c.format}, !c.showTransmitted);
    const Ipv4Endpoint peerEnd{Ipv4Address::Loopback(), peer.port()};

    const int lengths[] = {1, 16, 17, 1400, 2048, 2048, 700};
    const std::string alphabet =
        std::string("\r\n") + '\0' + "0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ~abcdefghijklmnopqrstuvwxyz";
    std::uint64_t received = 0;
    for (int index = 0; index < 60; ++index) {
        if (index % 10 == 9) {
            // Sent once all before it arrived, so that the order is known.
            ASSERT_TRUE(WaitFor([&] { return dialog.socket()->Counters().received == received; }));
            const std::string text = "sent " + std::to_string(index);
            Control<LineEdit>(SendBuffer)->setText(QString::fromStdString(text));
            dialog.OnSendButton();
            ASSERT_TRUE(peer.Receive().isValid());
            eager.AddPacket(std::make_unique<PacketRecord>(AsBytes(text), peerEnd, listenPort, Tx));
            continue;
        }
        std::string bytes(static_cast<std::size_t>(lengths[index % 7]), ' ');
        for (std::size_t at = 0; at < bytes.size(); ++at) {
            bytes[at] = alphabet[(at * 7 + static_cast<std::size_t>(index)) % alphabet.size()];
        }
        ASSERT_TRUE(peer.SendTo(listenPort, QByteArray::fromStdString(bytes)));
        ++received;
        eager.AddPacket(std::make_unique<PacketRecord>(AsBytes(bytes), peerEnd, listenPort, Rx));
    }
    ASSERT_TRUE(WaitFor([&] { return dialog.socket()->Counters().received == received; }));
    const QString expected = ShownText(eagerPane.shownText);

    auto* pane = Control<HistoryView>(TerminalControl::HistoryPane);
    pane->Flush();
    EXPECT_EQ(pane->model().Text({}, pane->model().EndPosition()), expected);
    pane->setFocus();
    QApplication::clipboard()->clear();
    QTest::keyClick(pane, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(pane, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), expected);

    testServices.nextSaveFile = testServices.FilePath(QStringLiteral("shown.txt"));
    dialog.historyFiles().SaveHistoryAs(dialog.history());
    QFile saved(testServices.nextSaveFile);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll().toStdString(), eagerPane.shownText);
}

INSTANTIATE_TEST_SUITE_P(
    EveryFormat, ShownCopiedSaved,
    testing::Values(ShownCase{"HexAscii", 0, true}, ShownCase{"HexAsciiTransmittedHidden", 0, false},
                    ShownCase{"HexAsciiWithBoundary", 1, true},
                    ShownCase{"HexAsciiWithBoundaryTransmittedHidden", 1, false}, ShownCase{"PlainText", 2, true},
                    ShownCase{"PlainTextTransmittedHidden", 2, false}, ShownCase{"PlainTextWithBoundary", 3, true},
                    ShownCase{"PlainTextWithBoundaryTransmittedHidden", 3, false}, ShownCase{"NoFormat", 9, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Instrument, RecordingKeepsEveryDatagramThroughClearHistoryAndPortChanges) {
    auto& dialog = Start(2 << 8);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 5000));
    Peer peer;
    Control<LineEdit>(RemotePort)->setText(QString::number(peer.port()));
    const QString path = testServices.FilePath(QStringLiteral("recording.pcapng"));
    testServices.nextSaveFile = path;
    QTest::keyClick(&dialog, Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(dialog.historyFiles().isRecording());
    EXPECT_TRUE(dialog.historyFiles().recordAction()->isChecked());

    const QByteArray overLong(3000, 'L');
    peer.SendTo(listenPort, "one");
    peer.SendTo(listenPort, overLong);
    peer.SendTo(listenPort, QByteArray());
    ASSERT_TRUE(WaitFor([&] { return dialog.socket()->Counters().received == 3; }));
    QTest::mouseClick(Control<QPushButton>(ClearHistory), Qt::LeftButton);
    Control<LineEdit>(LocalPort)->setText(QStringLiteral("65536"));
    dialog.OnLocalPortKillFocus();
    const quint16 port = dialog.socket()->boundPort();
    peer.SendTo(port, "two");
    ASSERT_TRUE(WaitFor([&] { return dialog.history().RecordCount() == 1; }));
    Control<LineEdit>(SendBuffer)->setText("three");
    dialog.OnSendButton();
    ASSERT_TRUE(WaitFor([&] {
        return dialog.statusText().endsWith(QStringLiteral("recording to recording.pcapng (5 datagrams)"));
    })) << dialog.statusText().toStdString();

    QTest::keyClick(&dialog, Qt::Key_R, Qt::ControlModifier);
    EXPECT_FALSE(dialog.historyFiles().isRecording());
    EXPECT_FALSE(dialog.historyFiles().recordAction()->isChecked());
    const auto packets = ReadCapture(path);
    ASSERT_TRUE(packets);
    ASSERT_EQ(packets->size(), 5u);
    EXPECT_EQ((*packets)[0].payload, "one");
    EXPECT_EQ((*packets)[1].payload, overLong);
    EXPECT_EQ((*packets)[2].payload, QByteArray());
    EXPECT_EQ((*packets)[3].payload, "two");
    EXPECT_EQ((*packets)[3].destination.port, port);
    EXPECT_EQ((*packets)[4].payload, "three");
    EXPECT_EQ((*packets)[4].source.port, port);
    EXPECT_EQ((*packets)[4].destination, (Ipv4Endpoint{Ipv4Address::Loopback(), peer.port()}));
}

TEST_F(Instrument, AFailedRecordingStopsSaysWhyAndTheTerminalGoesOn) {
    struct Case {
        const char* name;
        QString path;
        std::function<void(const QString& path)> spoil;
        const char* reason;
    };
    // The size limit stands for a disk that fills while recording; it is
    // lifted again before the test ends.
    struct LimitRestorer {
        rlimit limit{};
        void (*signalHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
        ~LimitRestorer() {
            ::setrlimit(RLIMIT_FSIZE, &limit);
            std::signal(SIGXFSZ, signalHandler);
        }
    } restorer;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &restorer.limit), 0);
    const rlimit previousLimit = restorer.limit;
    const Case cases[] = {
        {"disk full at once", QStringLiteral("/dev/full"), [](const QString&) {}, "No space left on device"},
        {"file removed", testServices.FilePath(QStringLiteral("gone.pcapng")),
         [](const QString& path) { QFile::remove(path); }, "the file was removed"},
        {"file may grow no more", testServices.FilePath(QStringLiteral("full.pcapng")),
         [previousLimit](const QString& path) {
             rlimit limit = previousLimit;
             limit.rlim_cur = static_cast<rlim_t>(QFileInfo(path).size());
             ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
         },
         "File too large"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& dialog = Start(2 << 8);
        testServices.nextSaveFile = c.path;
        dialog.historyFiles().ToggleRecording();
        if (!dialog.historyFiles().isRecording()) {
            // The head did not even fit.
            ASSERT_EQ(messages.size(), 1);
            EXPECT_TRUE(messages[0].contains(QLatin1String(c.reason))) << messages[0].toStdString();
            messages.clear();
            continue;
        }
        c.spoil(c.path);
        Peer peer;
        peer.SendTo(listenPort, "kept");
        ASSERT_TRUE(WaitFor([&] { return !dialog.historyFiles().isRecording(); }, 5000));
        ASSERT_TRUE(WaitFor([&] { return dialog.statusText().contains(QLatin1String(c.reason)); }))
            << dialog.statusText().toStdString();
        EXPECT_FALSE(dialog.historyFiles().recordAction()->isChecked());
        peer.SendTo(listenPort, "still");
        ASSERT_TRUE(WaitFor([&] { return dialog.history().RecordCount() == 2; }));
        ::setrlimit(RLIMIT_FSIZE, &previousLimit);
    }
}

// Ctrl+R again writes what the recording still holds; when that fails, the
// status line says why, as for any other write.
TEST_F(Instrument, ALastWriteThatFailsIsSaidWhenTheRecordingStops) {
    auto& dialog = Start(2 << 8);
    const QString path = testServices.FilePath(QStringLiteral("last.pcapng"));
    testServices.nextSaveFile = path;
    dialog.historyFiles().ToggleRecording();
    ASSERT_TRUE(dialog.historyFiles().isRecording());
    // No event loop runs until the recording stops, so the datagram waits in
    // memory for the last write.
    const std::vector<std::uint8_t> payload(4000, 'L');
    dialog.historyFiles().Add(
        CapturedDatagram{0, true, {Ipv4Address::Loopback(), 5000}, {Ipv4Address::Loopback(), 4000}, payload});
    {
        const FileSizeLimit limit(static_cast<rlim_t>(QFileInfo(path).size()) + 100);
        dialog.historyFiles().ToggleRecording();
    }
    EXPECT_FALSE(dialog.historyFiles().isRecording());
    EXPECT_FALSE(dialog.historyFiles().recordAction()->isChecked());
    ASSERT_TRUE(WaitFor([&] {
        return dialog.statusText().contains(QStringLiteral("recording to last.pcapng stopped: File too large"));
    })) << dialog.statusText().toStdString();
}

TEST_F(Instrument, ThePanesMenuOffersItsItemsWithTheirShortcuts) {
    auto& dialog = Start(0);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog, 5000));
    auto* pane = Control<HistoryView>(TerminalControl::HistoryPane);
    pane->setFocus();
    QTest::keyClick(pane, Qt::Key_F10, Qt::ShiftModifier);
    QMenu* menu = WaitForPopupMenu();
    ASSERT_NE(menu, nullptr);
    QStringList items;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator()) {
            items << ActionText(action) + QLatin1Char('|') + action->shortcut().toString();
        }
    }
    EXPECT_EQ(items, (QStringList{"Copy|Ctrl+C", "Select All|Ctrl+A", "Show Times|",
                                  QStringLiteral("Save History As\u2026|Ctrl+S"),
                                  QStringLiteral("Record to File\u2026|Ctrl+R"), "Clear History|Ctrl+L",
                                  QStringLiteral("Reply Rules\u2026|Ctrl+Shift+A")}));
    QAction* record = FindAction(menu, QStringLiteral("Record to File\u2026"));
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->isCheckable());
    menu->close();
}

}  // namespace
