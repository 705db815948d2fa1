// Driving a device from the terminal window: tokens in the send buffer, the
// repeat, the saved list's window, Ctrl+1 to Ctrl+9 and sequence runs, all
// through real key and mouse events and real UDP on 127.0.0.1.
#include "TerminalFixture.h"

#include "ModalDialogs.h"
#include "UdpEcho.h"
#include "UdpPeer.h"
#include "WaitFor.h"
#include "core/payload/CrcReference.h"
#include "ui/dialogkit/FileProblemBar.h"
#include "ui/repeat/RepeatDialog.h"
#include "ui/savedlist/SavedDatagramsWindow.h"
#include "ui/savedlist/SavedEntryDialog.h"
#include "ui/savedlist/SavedListFile.h"
#include "ui/terminal/RepeatController.h"
#include "ui/terminal/SavedDatagrams.h"
#include "ui/terminal/SendBufferForm.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <vector>

namespace {

using namespace TerminalControl;

QByteArray Bytes(std::initializer_list<int> values) {
    QByteArray bytes;
    for (const int value : values) {
        bytes += static_cast<char>(value);
    }
    return bytes;
}

// The bytes with the reference CRC-16/MODBUS after them, low byte first.
QByteArray WithCrc16(const QByteArray& bytes) {
    const std::uint32_t crc = Crc16ModbusModel.Compute(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())));
    return bytes + Bytes({static_cast<int>(crc & 0xFF), static_cast<int>(crc >> 8)});
}

QByteArray WithCrc32(const QByteArray& bytes) {
    const std::uint32_t crc = Crc32Model.Compute(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())));
    return bytes + Bytes({static_cast<int>(crc >> 24), static_cast<int>((crc >> 16) & 0xFF),
                          static_cast<int>((crc >> 8) & 0xFF), static_cast<int>(crc & 0xFF)});
}

class Drive : public TerminalFixture {
protected:
    // A shown window sending to the peer.
    TerminalDialog& StartShown() {
        auto& window = Start(2 << 8);
        Control<LineEdit>(RemotePort)->setText(QString::number(peer.port()));
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window, 5000));
        buffer = Control<LineEdit>(SendBuffer);
        buffer->setFocus();
        return window;
    }

    void Type(const QString& text, SendBytesForm form) {
        dialog->sendBufferForm().SetForm(form);
        buffer->setFocus();
        buffer->selectAll();
        QTest::keyClicks(buffer, text);
    }

    // The send buffer's menu item of that text, opened by Shift+F10.
    void ChooseFromBuffersMenu(const QString& text) {
        buffer->setFocus();
        QTest::keyClick(buffer, Qt::Key_F10, Qt::ShiftModifier);
        QMenu* menu = WaitForPopupMenu();
        ASSERT_NE(menu, nullptr);
        QAction* found = nullptr;
        for (QAction* action : menu->actions()) {
            if (action->text() == text) {
                found = action;
            }
        }
        ASSERT_NE(found, nullptr) << text.toStdString();
        menu->close();
        found->trigger();
    }

    // "Save to List…" from the buffer's menu: the entry dialog, shown, in
    // the list's window; nothing when either did not open.
    SavedEntryDialog* SaveToList(SavedDatagramsWindow*& list) {
        ChooseFromBuffersMenu(QStringLiteral("Save to List\u2026"));
        list = dialog->savedDatagrams().window();
        SavedEntryDialog* entry = list != nullptr ? list->entryDialog() : nullptr;
        return entry != nullptr && QTest::qWaitForWindowActive(entry, 5000) ? entry : nullptr;
    }

    std::vector<QByteArray> ReceiveAll(UdpPeer& from, std::size_t count) {
        // The window's event loop runs while the test waits: a repeat or a
        // run sends from it.
        std::vector<QByteArray> payloads;
        WaitFor([&] {
            while (from.socket.hasPendingDatagrams()) {
                payloads.push_back(from.socket.receiveDatagram().data());
            }
            return payloads.size() >= count;
        });
        return payloads;
    }

    bool StatusSays(const QString& part) {
        return WaitFor([&] { return dialog->statusText().contains(part); });
    }

    QString ListPath() const { return SavedListFile::DefaultPath(testServices.FilePath(QStringLiteral("Corvane"))); }

    void WriteList(const QByteArray& json) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(ListPath()).absolutePath()));
        QFile file(ListPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
    }

    UdpPeer peer;
    LineEdit* buffer = nullptr;
};

TEST_F(Drive, TokensInTheBufferTakeTheirValueAtEachSendAndTextIsSentAsTyped) {
    StartShown();
    const struct {
        const char* text;
        SendBytesForm form;
        std::vector<QByteArray> expected;
    } cases[] = {
        // The count is the buffer's sends since the window opened.
        {"n{seq}{crc16-modbus}", SendBytesForm::TextWithEscapes, {WithCrc16("n1"), WithCrc16("n2")}},
        {"123456789{crc32}", SendBytesForm::TextWithEscapes, {WithCrc32("123456789"), WithCrc32("123456789")}},
        {"01 06 {seq:u16le} {crc16-modbus}",
         SendBytesForm::HexBytes,
         {WithCrc16(Bytes({1, 6, 5, 0})), WithCrc16(Bytes({1, 6, 6, 0}))}},
        {"{seq}{{", SendBytesForm::Text, {"{seq}{{", "{seq}{{"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Type(QString::fromLatin1(c.text), c.form);
        QTest::keyClick(buffer, Qt::Key_Return);
        QTest::keyClick(buffer, Qt::Key_Return);
        EXPECT_EQ(ReceiveAll(peer, 2), c.expected);
    }
    EXPECT_EQ(WithCrc16("123456789").right(2), Bytes({0x37, 0x4B}));
    EXPECT_EQ(WithCrc32("123456789").right(4), Bytes({0xCB, 0xF4, 0x39, 0x26}));

    // An unknown token sends nothing; the caret goes to it.
    Type(QStringLiteral("01 02 {foo}"), SendBytesForm::HexBytes);
    QTest::keyClick(buffer, Qt::Key_Return);
    EXPECT_TRUE(dialog->statusText().startsWith(QStringLiteral("Not sent: unknown token {foo} at column 7")))
        << dialog->statusText().toStdString();
    EXPECT_EQ(buffer->cursorPosition(), 6);
    EXPECT_TRUE(peer.NothingWaiting());
}

// Text is its UTF-8 bytes everywhere, whatever the system's own 8-bit code
// page: the send buffer in either text form, an entry saved from the
// buffer, and the command line.
TEST_F(Drive, TextGoesOutAsTheSameUtf8BytesFromTheBufferTheListAndTheCommandLine) {
    auto& window = StartShown();
    const QByteArray degrees("\xC2\xB0" "C");
    const QString text = QString::fromUtf8(degrees);
    for (const SendBytesForm form : {SendBytesForm::Text, SendBytesForm::TextWithEscapes}) {
        Type(text, form);
        QTest::keyClick(buffer, Qt::Key_Return);
        EXPECT_EQ(ReceiveAll(peer, 1), std::vector<QByteArray>{degrees});
    }

    SavedDatagramsWindow* list = nullptr;
    SavedEntryDialog* entry = SaveToList(list);
    ASSERT_NE(entry, nullptr);
    QTest::keyClicks(entry->nameBox(), QStringLiteral("degrees"));
    QTest::keyClick(entry->nameBox(), Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return list->entryDialog() == nullptr; }));
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 5000));
    QTest::keyClick(buffer, Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(ReceiveAll(peer, 1), std::vector<QByteArray>{degrees});

    // Plain text, and text with escapes.
    for (const QStringList& form : {QStringList{}, QStringList{QStringLiteral("--escapes")}}) {
        SCOPED_TRACE(form.join(' ').toStdString());
        const QStringList arguments =
            QStringList{QStringLiteral("send"), QStringLiteral("127.0.0.1:%1").arg(peer.port())} + form + QStringList{text};
        QProcess program;
        program.start(QStringLiteral(WIRELARK_PROGRAM), arguments);
        ASSERT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
        EXPECT_EQ(ReceiveAll(peer, 1), std::vector<QByteArray>{degrees});
    }
}

// JSON in "Text with Escapes" goes out as typed: a '{' that begins no token
// is a brace. The status line says so once for each text, and the note
// stays while a repeat sends; a token's name with a wrong argument is still
// refused at its column.
TEST_F(Drive, BracesThatBeginNoTokenGoOutAsTypedAndTheStatusLineSaysSoOnce) {
    WriteList(R"({"wirelark": 1, "entries": [
        {"name": "led", "form": "escapes", "data": "{\"led\":{seq}}"}]})");
    auto& window = StartShown();
    const QString note = QStringLiteral("'{' at column 1 was sent as typed: it begins no token");

    Type(QStringLiteral("{\"led\":1}\\n"), SendBytesForm::TextWithEscapes);
    QTest::keyClick(buffer, Qt::Key_Return);
    EXPECT_EQ(ReceiveAll(peer, 1), std::vector<QByteArray>{"{\"led\":1}\n"});
    EXPECT_TRUE(window.statusText().startsWith(note)) << window.statusText().toStdString();
    // Once: the same text again says where the terminal listens.
    QTest::keyClick(buffer, Qt::Key_Return);
    EXPECT_EQ(ReceiveAll(peer, 1), std::vector<QByteArray>{"{\"led\":1}\n"});
    EXPECT_TRUE(window.statusText().startsWith(QStringLiteral("Listening on UDP port")))
        << window.statusText().toStdString();

    // A repeat's sends leave the note standing until the repeat is done.
    Type(QStringLiteral("{\"n\":{seq}}"), SendBytesForm::TextWithEscapes);
    ASSERT_TRUE(window.repeat().Start(20, 3));
    EXPECT_TRUE(window.statusText().startsWith(note)) << window.statusText().toStdString();
    EXPECT_EQ(ReceiveAll(peer, 2).size(), 2u);
    EXPECT_TRUE(window.statusText().startsWith(note)) << window.statusText().toStdString();
    ASSERT_TRUE(StatusSays(QStringLiteral("Repeat done: 3 sent")));
    EXPECT_EQ(ReceiveAll(peer, 1), std::vector<QByteArray>{"{\"n\":3}"});

    // A saved entry says it at its first send, naming itself.
    QTest::keyClick(buffer, Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(ReceiveAll(peer, 1), std::vector<QByteArray>{"{\"led\":1}"});
    EXPECT_TRUE(window.statusText().startsWith(QStringLiteral("'led': ") + note)) << window.statusText().toStdString();

    Type(QStringLiteral("{\"led\":{seq:u64}}"), SendBytesForm::TextWithEscapes);
    QTest::keyClick(buffer, Qt::Key_Return);
    EXPECT_TRUE(window.statusText().startsWith(QStringLiteral("Not sent: unknown token {seq:u64} at column 8")))
        << window.statusText().toStdString();
    EXPECT_EQ(buffer->cursorPosition(), 7);
    EXPECT_TRUE(peer.NothingWaiting());
}

// An entry or a step addressed by a host name is looked up while the window
// goes on: the status line says what it resolves, the send follows the
// answer, and a name the system does not know gives the system's reason.
TEST_F(Drive, HostNamesAreLookedUpWithoutHoldingUpTheWindow) {
    WriteList(QStringLiteral(R"({"wirelark": 1, "entries": [
        {"name": "by name", "form": "text", "data": "hello", "to": "localhost:%1"},
        {"name": "nowhere", "form": "text", "data": "x", "to": "no-such-board.invalid:9"},
        {"name": "boot", "steps": [{"send": {"form": "text", "data": "go", "to": "localhost:%1"}}]}]})")
                  .arg(peer.port())
                  .toUtf8());
    auto& window = StartShown();
    // A timer of the window's event loop, which a lookup on that loop would
    // hold still.
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(1);
    const auto resolving = [&](const char* host) {
        return window.statusText().contains(QStringLiteral("resolving %1\u2026").arg(QLatin1String(host)));
    };

    QTest::keyClick(buffer, Qt::Key_1, Qt::ControlModifier);
    // The keystroke returns before the answer: nothing went out yet.
    EXPECT_TRUE(resolving("localhost")) << window.statusText().toStdString();
    EXPECT_FALSE(peer.socket.hasPendingDatagrams());
    EXPECT_EQ(ReceiveAll(peer, 1), std::vector<QByteArray>{"hello"});
    EXPECT_FALSE(resolving("localhost")) << window.statusText().toStdString();
    EXPECT_GT(ticks, 0);

    QTest::keyClick(buffer, Qt::Key_3, Qt::ControlModifier);
    EXPECT_TRUE(resolving("localhost")) << window.statusText().toStdString();
    EXPECT_TRUE(StatusSays(QStringLiteral("'boot' done: 1 sent")));
    EXPECT_EQ(ReceiveAll(peer, 1), std::vector<QByteArray>{"go"});

    const int before = ticks;
    QTest::keyClick(buffer, Qt::Key_2, Qt::ControlModifier);
    EXPECT_TRUE(resolving("no-such-board.invalid")) << window.statusText().toStdString();
    ASSERT_TRUE(WaitFor(
        [&] {
            return window.statusText().startsWith(
                QStringLiteral("'nowhere' not sent: cannot resolve "
                               "'no-such-board.invalid': "));
        },
        SavedDatagrams::LookupWaitMs + 5000))
        << window.statusText().toStdString();
    EXPECT_FALSE(resolving("no-such-board.invalid"));
    EXPECT_GT(ticks, before);

    // Ctrl+. gives a lookup up: nothing is sent, and nothing more is said.
    QTest::keyClick(buffer, Qt::Key_1, Qt::ControlModifier);
    QTest::keyClick(buffer, Qt::Key_Period, Qt::ControlModifier);
    EXPECT_TRUE(window.statusText().startsWith(QStringLiteral("'by name' stopped while a host name was looked up")))
        << window.statusText().toStdString();
    EXPECT_TRUE(peer.NothingWaiting());
    EXPECT_TRUE(window.statusText().startsWith(QStringLiteral("'by name' stopped")));
}

TEST_F(Drive, RepeatSendsEachTimeAsSendDoesShowsItsProgressAndEnds) {
    auto& window = StartShown();
    Type(QStringLiteral("r{seq}"), SendBytesForm::TextWithEscapes);
    ChooseFromBuffersMenu(QStringLiteral("Repeat\u2026"));
    RepeatDialog* asked = window.repeat().openDialog();
    ASSERT_NE(asked, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(asked, 5000));
    // Typed into the boxes: every 5 ms, 3 times.
    QTest::keyClick(asked->intervalBox(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(asked->intervalBox(), QStringLiteral("5"));
    asked->countBox()->setFocus();
    QTest::keyClick(asked->countBox(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(asked->countBox(), QStringLiteral("3"));
    QTest::keyClick(asked->countBox(), Qt::Key_Return);
    EXPECT_EQ(ReceiveAll(peer, 3), (std::vector<QByteArray>{"r1", "r2", "r3"}));
    ASSERT_TRUE(StatusSays(QStringLiteral("Repeat done: 3 sent")));
    EXPECT_FALSE(window.repeat().isRepeating());
    EXPECT_EQ(window.history().RecordCount(), 3);
    EXPECT_TRUE(StatusSays(QStringLiteral("3 sent")));
    EXPECT_TRUE(peer.NothingWaiting(50));
}

TEST_F(Drive, ARepeatCountsItsFirstSendAtOnceAndSaysHowManySlotsItSkipped) {
    auto& window = StartShown();
    Type(QStringLiteral("x"), SendBytesForm::Text);
    // A second between sends: only the first has gone when the progress is
    // read.
    ASSERT_TRUE(window.repeat().Start(1000, 3));
    ASSERT_TRUE(WaitFor([&] { return window.repeat().sent() == 1; }));
    EXPECT_TRUE(window.statusText().contains(QStringLiteral("repeating every 1000 ms: 1 of 3 sent")))
        << window.statusText().toStdString();
    window.repeat().Stop(QString());

    // The window's event loop held for 300 ms, at 20 ms a send.
    ASSERT_TRUE(window.repeat().Start(20, 5));
    ASSERT_TRUE(WaitFor([&] { return window.repeat().sent() >= 1; }));
    QThread::msleep(300);
    ASSERT_TRUE(WaitFor([&] { return !window.repeat().isRepeating(); }));
    const QRegularExpression done(QStringLiteral("Repeat done: 5 sent, (\\d+) skipped to keep the beat"));
    const QRegularExpressionMatch said = done.match(window.statusText());
    ASSERT_TRUE(said.hasMatch()) << window.statusText().toStdString();
    EXPECT_GE(said.captured(1).toInt(), 13);
}

TEST_F(Drive, ARepeatStopsByItsKeystrokeAClosedWindowAPortChangeAndASendError) {
    struct Case {
        const char* name;
        std::function<void(TerminalDialog&)> stop;
        const char* says;
    };
    const Case cases[] = {
        {"the stop keystroke",
         [](TerminalDialog& window) { QTest::keyClick(&window, Qt::Key_Period, Qt::ControlModifier); },
         "Repeat stopped: "},
        {"a new local port",
         [this](TerminalDialog& window) {
             // The port this fixture holds: the socket goes, none comes.
             Control<LineEdit>(LocalPort)->setText(QString::number(heldPort.localPort()));
             window.OnLocalPortKillFocus();
         },
         "Repeat stopped: the socket was closed after "},
        {"a send error", [this](TerminalDialog&) { Control<LineEdit>(RemotePort)->setText(QStringLiteral("0")); },
         "not sent: the remote port is 0"},
        {"closing the window", [](TerminalDialog& window) { QTest::keyClick(&window, Qt::Key_Escape); },
         "Repeat stopped: the window closed after "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto& window = StartShown();
        Type(QStringLiteral("x"), SendBytesForm::Text);
        ASSERT_TRUE(window.repeat().Start(2, 0));
        ASSERT_TRUE(WaitFor([&] { return window.repeat().sent() >= 3; }));
        // The progress names the keystroke that stops it; on a busy machine
        // skipped slots may come between.
        ASSERT_TRUE(StatusSays(QStringLiteral("repeating every 2 ms: ")));
        EXPECT_TRUE(window.statusText().contains(QStringLiteral(" \u2014 Ctrl+. stops")))
            << window.statusText().toStdString();
        c.stop(window);
        ASSERT_TRUE(WaitFor([&] { return !window.repeat().isRepeating(); }));
        EXPECT_TRUE(StatusSays(QString::fromUtf8(c.says))) << window.statusText().toStdString();
        // Nothing goes out once it stopped: what arrived is what it sent.
        const std::uint64_t sent = window.repeat().sent();
        EXPECT_EQ(ReceiveAll(peer, sent).size(), sent);
        EXPECT_TRUE(peer.NothingWaiting(50));
    }
}

TEST_F(Drive, TheSavedDatagramsWindowAddsEditsMovesDeletesAndSends) {
    auto& window = StartShown();
    UdpPeer board;
    Type(QStringLiteral("ping {seq}"), SendBytesForm::TextWithEscapes);
    SavedDatagramsWindow* list = nullptr;
    SavedEntryDialog* entry = SaveToList(list);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->dataBox()->text(), QStringLiteral("ping {seq}"));
    QTest::keyClicks(entry->nameBox(), QStringLiteral("ping"));
    QTest::keyClick(entry->nameBox(), Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return list->entryDialog() == nullptr; })) << entry->problemLabel()->text().toStdString();

    // Added by the window's own button: a name in use and a bad destination
    // are refused in the dialog, which stays open.
    QTest::mouseClick(list->button(QStringLiteral("Add\u2026")), Qt::LeftButton);
    entry = list->entryDialog();
    ASSERT_NE(entry, nullptr);
    QTest::keyClicks(entry->nameBox(), QStringLiteral("ping"));
    entry->formBox()->setCurrentIndex(2);
    QTest::keyClicks(entry->dataBox(), QStringLiteral("AA {seq:u8}"));
    QTest::keyClicks(entry->toBox(), QStringLiteral("127.0.0.1"));
    QTest::keyClick(entry->toBox(), Qt::Key_Return);
    EXPECT_TRUE(entry->problemLabel()->text().contains(QStringLiteral("no HOST:PORT")));
    QTest::keyClicks(entry->toBox(), QStringLiteral(":%1").arg(board.port()));
    QTest::keyClick(entry->toBox(), Qt::Key_Return);
    EXPECT_FALSE(entry->problemLabel()->text().isEmpty());
    ASSERT_EQ(list->entryDialog(), entry) << "a second 'ping' was taken";
    entry->nameBox()->setText(QStringLiteral("hexy"));
    QTest::keyClick(entry->nameBox(), Qt::Key_Return);
    ASSERT_TRUE(WaitFor([&] { return list->entryDialog() == nullptr; }));

    // Enter and a double click send the row; each entry counts its own.
    QTreeWidget* tree = list->tree();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    EXPECT_EQ(tree->topLevelItem(1)->text(SavedDatagramsWindow::ToColumn),
              QStringLiteral("127.0.0.1:%1").arg(board.port()));
    tree->setFocus();
    tree->setCurrentItem(tree->topLevelItem(0));
    QTest::keyClick(tree, Qt::Key_Return);
    QTest::keyClick(tree, Qt::Key_Return);
    const QRect second = tree->visualItemRect(tree->topLevelItem(1));
    // A double click as the system gives it: a click, then the second press.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, second.center());
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(ReceiveAll(peer, 2), (std::vector<QByteArray>{"ping 1", "ping 2"}));
    EXPECT_EQ(ReceiveAll(board, 1), (std::vector<QByteArray>{Bytes({0xAA, 0x01})}));
    EXPECT_EQ(window.history().RecordCount(), 3);

    // Moved and deleted, and the file follows.
    tree->setCurrentItem(tree->topLevelItem(0));
    QTest::mouseClick(list->button(QStringLiteral("Move Down")), Qt::LeftButton);
    EXPECT_EQ(tree->topLevelItem(0)->text(SavedDatagramsWindow::NameColumn), QStringLiteral("hexy"));
    const auto moved = SavedListFile::Read(ListPath());
    ASSERT_TRUE(std::holds_alternative<SavedList>(moved));
    EXPECT_EQ(std::get<SavedList>(moved).entries()[0].name, "hexy");
    EXPECT_EQ(std::get<SavedList>(moved).entries()[1].name, "ping");

    // Ctrl+1 to Ctrl+9 in the terminal window: the first nine entries.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 5000));
    QTest::keyClick(buffer, Qt::Key_2, Qt::ControlModifier);
    EXPECT_EQ(ReceiveAll(peer, 1), (std::vector<QByteArray>{"ping 3"}));
    QTest::keyClick(buffer, Qt::Key_9, Qt::ControlModifier);
    EXPECT_TRUE(window.statusText().startsWith(QStringLiteral("No saved datagram 9: Ctrl+Shift+L opens the list")));

    tree->setCurrentItem(tree->topLevelItem(1));
    testServices.answers << QStringLiteral("Delete");
    QTest::mouseClick(list->button(QStringLiteral("Delete")), Qt::LeftButton);
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    const auto deleted = SavedListFile::Read(ListPath());
    ASSERT_TRUE(std::holds_alternative<SavedList>(deleted));
    EXPECT_EQ(std::get<SavedList>(deleted).size(), 1u);
}

TEST_F(Drive, ImportRefusesABadFileKeepingTheListAndExportWritesTheSameFormat) {
    WriteList(R"({"wirelark": 1, "entries": [{"name": "ping", "form": "text", "data": "ping"}]})");
    auto& window = StartShown();
    SavedDatagramsWindow& list = window.savedDatagrams().ShowWindow();
    ASSERT_EQ(list.tree()->topLevelItemCount(), 1);

    const QString bad = testServices.FilePath(QStringLiteral("bad.json"));
    {
        QFile file(bad);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{\"wirelark\": 1, \"entries\": [\n {\"name\": \"x\", \"form\": \"hex\", \"data\": \"{crc17}\"}]}");
    }
    testServices.nextOpenFile = bad;
    QTest::mouseClick(list.button(QStringLiteral("Import\u2026")), Qt::LeftButton);
    EXPECT_EQ(list.notice().toStdString(),
              QStringLiteral("Not imported: %1: line 2, column 40: entry 'x': unknown token {crc17} at column 1")
                  .arg(bad)
                  .toStdString());
    EXPECT_EQ(list.tree()->topLevelItemCount(), 1);

    const QString good = testServices.FilePath(QStringLiteral("good.json"));
    {
        QFile file(good);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(R"({"wirelark": 1, "entries": [
            {"name": "boot", "steps": [{"send": "ping"}, {"wait_ms": 5}]},
            {"name": "ping", "form": "escapes", "data": "PONG"}]})");
    }
    testServices.nextOpenFile = good;
    testServices.answers << QStringLiteral("Replace");
    QTest::mouseClick(list.button(QStringLiteral("Import\u2026")), Qt::LeftButton);
    // "ping" took the place of the one of its name; "boot" joined.
    ASSERT_EQ(list.tree()->topLevelItemCount(), 2);
    EXPECT_EQ(list.tree()->topLevelItem(0)->text(SavedDatagramsWindow::DataColumn), QStringLiteral("PONG"));
    EXPECT_EQ(list.tree()->topLevelItem(1)->text(SavedDatagramsWindow::FormColumn), QStringLiteral("Sequence"));

    testServices.nextSaveFile = testServices.FilePath(QStringLiteral("exported"));
    QTest::mouseClick(list.button(QStringLiteral("Export\u2026")), Qt::LeftButton);
    QFile exported(testServices.FilePath(QStringLiteral("exported.json")));
    QFile kept(ListPath());
    ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(exported.readAll(), kept.readAll());
}

// The list written by hand with a comma too many: saving the buffer to the
// list is refused, and the file stays as the user wrote it.
TEST_F(Drive, AListFileThatWasNotReadIsKeptWhenTheBufferIsSavedToTheList) {
    const QByteArray handWritten = R"({"wirelark": 1, "entries": [
        {"name": "ping", "form": "text", "data": "ping"},
        {"name": "reset", "form": "hex", "data": "01 06 00 01 00 03 {crc16-modbus}"},
    ]})";
    WriteList(handWritten);
    auto& window = StartShown();
    MoveToCorner();
    Type(QStringLiteral("status?"), SendBytesForm::Text);
    ChooseFromBuffersMenu(QStringLiteral("Save to List\u2026"));
    SavedDatagramsWindow* list = window.savedDatagrams().window();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->fileProblemBar()->text().startsWith(QStringLiteral("The file could not be read: ") + ListPath() +
                                                          QStringLiteral(": line 4, column 6: ")))
        << list->fileProblemBar()->text().toStdString();
    SavedEntryDialog* entry = list->entryDialog();
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(entry, 5000));
    QTest::keyClicks(entry->nameBox(), QStringLiteral("status"));
    QTest::keyClick(entry->nameBox(), Qt::Key_Return);
    EXPECT_TRUE(entry->problemLabel()->text().startsWith(QStringLiteral("Not changed: ")));
    EXPECT_EQ(list->entryDialog(), entry);
    QFile file(ListPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), handWritten);
    EXPECT_FALSE(QFileInfo::exists(ListPath() + QStringLiteral(".bak")));
    ExpectBeside(*list);
}

// The port the system chose stays bound, so the board's reply to what was
// sent before the history was cleared still reaches the run's expect.
TEST_F(Drive, ClearingTheHistoryKeepsARepeatAndARunGoingOverTheSocketBoundAgain) {
    WriteList(R"({"wirelark": 1, "entries": [
        {"name": "slow", "steps": [
            {"send": {"form": "text", "data": "go"}},
            {"expect": {"contains": "OK", "within_ms": 5000}},
            {"send": {"form": "text", "data": "after"}}]}]})");
    auto& window = StartShown();
    Type(QStringLiteral("r"), SendBytesForm::Text);
    ASSERT_TRUE(window.repeat().Start(5, 0));
    QTest::keyClick(buffer, Qt::Key_1, Qt::ControlModifier);
    // The run's "go" among the repeat's sends: the reply is due after the
    // history is cleared.
    QNetworkDatagram go;
    ASSERT_TRUE(WaitFor([&] {
        while (peer.socket.hasPendingDatagrams() && go.isNull()) {
            QNetworkDatagram next = peer.socket.receiveDatagram();
            if (next.data() == "go") {
                go = next;
            }
        }
        return !go.isNull();
    }));
    ASSERT_TRUE(window.savedDatagrams().runner().isRunning());
    const quint16 bound = window.socket()->boundPort();

    QTest::keyClick(&window, Qt::Key_L, Qt::ControlModifier);
    ASSERT_NE(window.socket(), nullptr);
    EXPECT_EQ(window.socket()->boundPort(), bound);
    EXPECT_TRUE(window.repeat().isRepeating());
    EXPECT_TRUE(window.savedDatagrams().runner().isRunning());
    const std::uint64_t sentBefore = window.repeat().sent();
    ASSERT_TRUE(WaitFor([&] { return window.repeat().sent() >= sentBefore + 3; }));

    peer.socket.writeDatagram("OK", go.senderAddress(), static_cast<quint16>(go.senderPort()));
    // The expect met, the run sends its last step.
    ASSERT_TRUE(WaitFor([&] {
        while (peer.socket.hasPendingDatagrams()) {
            if (peer.socket.receiveDatagram().data() == "after") {
                return true;
            }
        }
        return false;
    }));
    EXPECT_FALSE(window.savedDatagrams().runner().isRunning());
    EXPECT_TRUE(window.repeat().isRepeating());
    QTest::keyClick(buffer, Qt::Key_Period, Qt::ControlModifier);
    EXPECT_FALSE(window.repeat().isRepeating());
}

TEST_F(Drive, StopInTheSavedDatagramsWindowIsOnWhileSomethingRunsAndStopsBoth) {
    WriteList(R"({"wirelark": 1, "entries": [{"name": "long", "steps": [{"wait_ms": 60000}]}]})");
    auto& window = StartShown();
    Type(QStringLiteral("x"), SendBytesForm::Text);
    SavedDatagramsWindow& list = window.savedDatagrams().ShowWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&list, 5000));
    QPushButton* stop = list.button(QStringLiteral("Stop"));
    ASSERT_NE(stop, nullptr);
    EXPECT_FALSE(stop->isEnabled());
    list.tree()->setCurrentItem(list.tree()->topLevelItem(0));
    QPushButton* send = list.button(QStringLiteral("Send"));

    // The keystroke in the list's own window.
    QTest::mouseClick(send, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return window.savedDatagrams().runner().isRunning(); }));
    EXPECT_TRUE(stop->isEnabled());
    QTest::keyClick(list.tree(), Qt::Key_Period, Qt::ControlModifier);
    EXPECT_FALSE(window.savedDatagrams().runner().isRunning());
    EXPECT_TRUE(StatusSays(QStringLiteral("stopped at step 1"))) << window.statusText().toStdString();
    EXPECT_FALSE(stop->isEnabled());

    // A repeat and a run at once: the button stops both and says so.
    ASSERT_TRUE(window.repeat().Start(20, 0));
    EXPECT_TRUE(stop->isEnabled());
    QTest::mouseClick(send, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return window.savedDatagrams().runner().isRunning(); }));
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_FALSE(window.repeat().isRepeating());
    EXPECT_FALSE(window.savedDatagrams().runner().isRunning());
    const QRegularExpression both(QStringLiteral("Repeat stopped: \\d+ sent; .*stopped at step 1"));
    EXPECT_TRUE(both.match(window.statusText()).hasMatch()) << window.statusText().toStdString();
    EXPECT_FALSE(stop->isEnabled());
}

// A board that answers "go" with "OK", after the run's next step started.
TEST_F(Drive, ASequenceRunsFromTheWindowMeetsItsExpectsAndSaysWhereItStopped) {
    WriteList(R"({"wirelark": 1, "entries": [
        {"name": "boot", "steps": [
            {"send": {"form": "escapes", "data": "go {seq}"}},
            {"wait_ms": 30},
            {"expect": {"contains": "OK", "within_ms": 2000}},
            {"send": {"form": "hex", "data": "{seq:u8}"}}]},
        {"name": "strict", "steps": [
            {"send": {"form": "text", "data": "quiet"}},
            {"expect": {"hex_prefix": "06 01", "within_ms": 50}}]},
        {"name": "long", "steps": [{"wait_ms": 60000}]}]})");
    auto& window = StartShown();
    std::vector<QByteArray> received;
    QObject::connect(&peer.socket, &QUdpSocket::readyRead, [&] {
        while (peer.socket.hasPendingDatagrams()) {
            const QNetworkDatagram query = peer.socket.receiveDatagram();
            received.push_back(query.data());
            if (query.data().startsWith("go")) {
                peer.socket.writeDatagram("OK", query.senderAddress(), static_cast<quint16>(query.senderPort()));
            }
        }
    });
    QTest::keyClick(buffer, Qt::Key_1, Qt::ControlModifier);
    ASSERT_TRUE(StatusSays(QStringLiteral("'boot' done: 2 sent")));
    EXPECT_EQ(received, (std::vector<QByteArray>{"go 1", Bytes({2})}));
    // Two sent and the reply, in the history and the counters.
    EXPECT_EQ(window.history().RecordCount(), 3);

    QTest::keyClick(buffer, Qt::Key_2, Qt::ControlModifier);
    ASSERT_TRUE(
        StatusSays(QStringLiteral("step 2 of 'strict': no reply starting with 06 01 within 50 ms; nothing arrived")))
        << window.statusText().toStdString();

    QTest::keyClick(buffer, Qt::Key_3, Qt::ControlModifier);
    ASSERT_TRUE(StatusSays(QStringLiteral("running 'long': step 1 of 1, waiting 60000 ms \u2014 Ctrl+. stops")));
    QTest::keyClick(buffer, Qt::Key_Period, Qt::ControlModifier);
    EXPECT_TRUE(StatusSays(QStringLiteral("stopped at step 1")));
    EXPECT_FALSE(window.savedDatagrams().runner().isRunning());
}

// From the Saved Datagrams window: a datagram repeated to its own
// destination, and a sequence looped against a board that answers the third
// "go" with an error, then until stopped; each run's lines in the log pane
// as `run` says them.
TEST_F(Drive, TheSavedDatagramsWindowRepeatsADatagramAndLoopsASequenceWithItsLog) {
    UdpPeer other;
    WriteList(QStringLiteral(R"({"wirelark": 1, "entries": [
        {"name": "tick", "form": "escapes", "data": "t{seq}", "to": "127.0.0.1:%1"},
        {"name": "boot", "steps": [
            {"send": {"form": "escapes", "data": "go {seq}"}},
            {"expect": {"contains": "OK", "within_ms": 1000}}]}]})")
                  .arg(other.port())
                  .toUtf8());
    auto& window = StartShown();
    QByteArray refused = "go 3";
    int heard = 0;
    QObject::connect(&peer.socket, &QUdpSocket::readyRead, [&] {
        while (peer.socket.hasPendingDatagrams()) {
            const QNetworkDatagram query = peer.socket.receiveDatagram();
            ++heard;
            peer.socket.writeDatagram(query.data() == refused ? "ERR" : "OK", query.senderAddress(),
                                      static_cast<quint16>(query.senderPort()));
        }
    });
    SavedDatagramsWindow& list = window.savedDatagrams().ShowWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&list, 5000));
    const auto repeat = [&](int row, std::optional<int> intervalMs, int count) {
        list.tree()->setCurrentItem(list.tree()->topLevelItem(row));
        QTest::mouseClick(list.button(QStringLiteral("Repeat\u2026")), Qt::LeftButton);
        RepeatDialog* dialog = list.repeatDialog();
        ASSERT_NE(dialog, nullptr);
        if (intervalMs) {
            dialog->intervalBox()->setValue(*intervalMs);
        }
        dialog->countBox()->setValue(count);
        QTest::keyClick(dialog->countBox(), Qt::Key_Return);
    };

    repeat(0, 5, 3);
    EXPECT_EQ(ReceiveAll(other, 3), (std::vector<QByteArray>{"t1", "t2", "t3"}));
    EXPECT_TRUE(StatusSays(QStringLiteral("Repeat of 'tick' done: 3 sent"))) << window.statusText().toStdString();
    EXPECT_TRUE(other.NothingWaiting(50));

    repeat(1, std::nullopt, 5);
    const QString failing = QStringLiteral(
                                "step 2 of 'boot' in pass 3 of 5: no reply containing 'OK' within 1000 ms; "
                                "\"ERR\" (3 bytes) from 127.0.0.1:%1 after ")
                                .arg(peer.port());
    ASSERT_TRUE(StatusSays(failing)) << window.statusText().toStdString();
    EXPECT_EQ(heard, 3);
    QStringList lines = list.logPane()->toPlainText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 11) << list.logPane()->toPlainText().toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^'boot' started at \\d\\d:\\d\\d:\\d\\d, 5 passes$"))
                    .match(lines[0])
                    .hasMatch())
        << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("pass 1 of 5"));
    EXPECT_EQ(lines[2], QStringLiteral("step 1: sent 4 bytes"));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("step 2: reply containing 'OK' from "))) << lines[3].toStdString();
    EXPECT_TRUE(lines[9].startsWith(failing)) << lines[9].toStdString();
    EXPECT_EQ(lines[10], QStringLiteral("'boot' failed at step 2 in pass 3 of 5: 3 sent"));

    // Until stopped: Stop ends it, and the log says where.
    refused.clear();
    heard = 0;
    repeat(1, std::nullopt, 0);
    ASSERT_TRUE(WaitFor([&] { return heard >= 5; }));
    ASSERT_TRUE(StatusSays(QStringLiteral("running 'boot': pass "))) << window.statusText().toStdString();
    QTest::mouseClick(list.button(QStringLiteral("Stop")), Qt::LeftButton);
    EXPECT_FALSE(window.savedDatagrams().runner().isRunning());
    lines = list.logPane()->toPlainText().split(QLatin1Char('\n'));
    EXPECT_EQ(lines[11], QString());
    EXPECT_TRUE(lines[12].endsWith(QStringLiteral(", until stopped"))) << lines[12].toStdString();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^'boot' stopped at step [12] in pass \\d+: \\d+ sent$"))
                    .match(lines.last())
                    .hasMatch())
        << lines.last().toStdString();
}

// A device that answers at once meets an expect of a few milliseconds, also
// right after the window took in a datagram, when the history waits for the
// next frame to take in more: a run's replies are taken in as they come and
// judged by their stamps.
TEST_F(Drive, ASequencesExpectIsMetByAnImmediateReplyRightAfterADatagramWasTakenIn) {
    UdpEcho echo;
    WriteList(QStringLiteral(R"({"wirelark": 1, "entries": [
        {"name": "tight", "to": "127.0.0.1:%1", "steps": [
            {"send": {"form": "text", "data": "ping"}},
            {"expect": {"contains": "ping", "within_ms": 8}}]}]})")
                  .arg(echo.port())
                  .toUtf8());
    auto& window = StartShown();
    for (int run = 1; run <= 5; ++run) {
        const int records = window.history().RecordCount();
        ASSERT_TRUE(peer.SendTo(listenPort, "tick"));
        ASSERT_TRUE(WaitFor([&] { return window.history().RecordCount() > records; }));
        QTest::keyClick(buffer, Qt::Key_1, Qt::ControlModifier);
        ASSERT_TRUE(WaitFor([&] { return !window.savedDatagrams().runner().isRunning(); }));
        EXPECT_TRUE(window.statusText().contains(QStringLiteral("'tight' done: 1 sent")))
            << "run " << run << ": " << window.statusText().toStdString();
    }
}

}  // namespace
