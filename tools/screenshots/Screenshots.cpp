// Makes the documents' screenshots with the real windows on the offscreen
// platform, each at its default size, after real exchanges on 127.0.0.1:
//
//   wirelark-screenshots DIRECTORY           reply-rules.png, history-times.png,
//                                            status-line.png, saved-datagrams.png,
//                                            sequence-edit.png, sequence-step.png,
//                                            multicast-groups.png
//   wirelark-screenshots DIRECTORY --long    reply-rules-long.png, repeat-long.png,
//                                            repeat-until-stopped.png,
//                                            loop-until-stopped.png,
//                                            rule-dialog-long.png,
//                                            terminal-loop-long.png: the longest
//                                            values, and saved-datagrams-unread.png:
//                                            a list file that could not be read, to
//                                            look at
//
// Settings and rules live in a temporary directory; nothing of the user's is
// read or written.
#include "resources/Resources.h"
#include "ui/app/TerminalApp.h"
#include "ui/dialogkit/LineEdit.h"
#include "ui/endpoint/TerminalSocket.h"
#include "ui/repeat/RepeatDialog.h"
#include "ui/replyrules/ReplyRuleDialog.h"
#include "ui/replyrules/ReplyRulesWindow.h"
#include "ui/savedlist/SavedDatagramsWindow.h"
#include "ui/savedlist/SavedEntryDialog.h"
#include "ui/savedlist/SequenceStepDialog.h"
#include "ui/savedlist/SequenceStepsEditor.h"
#include "ui/terminal/HistoryFiles.h"
#include "ui/terminal/MulticastGroupsDialog.h"
#include "ui/terminal/SavedDatagrams.h"
#include "ui/terminal/StatusArea.h"
#include "ui/terminal/TerminalDialog.h"
#include "ui/terminal/TerminalReplies.h"

#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QLineEdit>
#include <QListWidget>
#include <QNetworkDatagram>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>
#include <QUdpSocket>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>
#include <variant>
#include <vector>

namespace {

// The example rules of the user's guide.
constexpr const char* ExampleRules = R"-({"wirelark": 1,
 "rules": [
   {"name": "pong",    "match": {"contains": "ping"},   "reply": {"form": "text", "data": "pong"}},
   {"name": "modbus",  "match": {"hex_prefix": "01 03"}, "reply": {"form": "hex", "data": "01 03 02 00 2A {crc16-modbus}"}, "delay_ms": 5},
   {"name": "version", "match": {"regex": "^ver\\?([0-9]+)"}, "reply": {"form": "escapes", "data": "v1.$1\r\n"}, "once": true},
   {"name": "off",     "match": {"hex_mask": "02 ?? 03"}, "reply": {"form": "hex", "data": "06"}, "enabled": false}]}
)-";

// A list as an engineer keeps one: a sequence with a long name and every
// kind of step, a datagram longer than its column, and a self-test of a board
// on this machine (its port put in before a run).
constexpr const char* ExampleList = R"-({"wirelark": 1,
 "entries": [
   {"name": "ping", "form": "text", "data": "ping"},
   {"name": "reset", "form": "hex", "data": "01 06 00 01 00 03 {crc16-modbus}", "to": "10.0.0.7:502"},
   {"name": "firmware status", "form": "escapes", "data": "STATUS? rack=12 slot=4 firmware checksum=1F2E3D4C sequence={seq}\r\n", "to": "10.0.12.4:5000"},
   {"name": "bring up the boards of rack 12", "to": "10.0.12.1:5000", "steps": [
      {"send": "reset"},
      {"wait_ms": 200},
      {"send": {"form": "escapes", "data": "go {seq}\r\n"}},
      {"expect": {"contains": "OK", "within_ms": 500}},
      {"send": {"form": "hex", "data": "AA 55 00 0C {seq:u16le} 01 02 03 04 05 06 07 08 {crc16-modbus}", "to": "10.0.12.4:5001"}},
      {"expect": {"hex_prefix": "06 01", "within_ms": 500}},
      {"expect": {"regex": "^v[0-9]+\\.[0-9]+", "within_ms": 500}}]},
   {"name": "version", "form": "text", "data": "ver?"},
   {"name": "self-test of the bench board", "to": "127.0.0.1:9", "steps": [
      {"send": "ping"},
      {"expect": {"contains": "pong", "within_ms": 500}},
      {"send": "version"},
      {"expect": {"regex": "^v[0-9]+\\.[0-9]+", "within_ms": 500}},
      {"send": {"form": "escapes", "data": "status?\r\n"}},
      {"expect": {"contains": "OK", "within_ms": 300}}]}]}
)-";
// The self-test's place in the list.
constexpr std::size_t SelfTest = 5;

// Rules with the longest values a rule may have.
constexpr const char* LongRules = R"-({"wirelark": 1,
 "rules": [
   {"name": "answer the boot loader's status request of every board in the second rack, slot by slot, with OK", "match": {"regex": "^STATUS\\? rack=([0-9]+) slot=([0-9]+) (firmware|boot loader|application) checksum=([0-9A-F]{8})$"}, "reply": {"form": "escapes", "data": "STATUS rack=$1 slot=$2 $3 OK checksum=$4 sequence={seq} crc={crc32}\r\n"}, "delay_ms": 3600000, "once": true},
   {"name": "modbus read of forty holding registers", "match": {"hex_prefix": "01 03 00 00 00 28 45 D4"}, "reply": {"form": "hex", "data": "01 03 50 00 01 00 02 00 03 00 04 00 05 00 06 00 07 00 08 00 09 00 0A 00 0B 00 0C 00 0D 00 0E 00 0F 00 10 00 11 00 12 00 13 00 14 {crc16-modbus}"}, "delay_ms": 250},
   {"name": "echo", "match": {"contains": "a rather long text that a device sends now and then, to be answered by this rule"}, "reply": {"form": "text", "data": "echo"}}]}
)-";

// A sequence with a name of 30 characters whose second step waits for a
// reply that never comes.
constexpr const char* WaitingList = R"-({"wirelark": 1,
 "entries": [
   {"name": "firmware-update-rack-2-slot-7a", "steps": [
      {"send": {"form": "escapes", "data": "status?\r\n"}},
      {"expect": {"contains": "never", "within_ms": 3000}}]}]}
)-";

// Runs the event loop for a while.
void Pause(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until the condition holds or five seconds passed.
bool WaitFor(const std::function<bool()>& condition) {
    const QDeadlineTimer deadline(5000);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        Pause(5);
    }
    return true;
}

void Save(QWidget& widget, const QString& path) {
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        std::exit(1);
    }
    std::printf("%s\n", qPrintable(path));
}

void WriteFile(const QString& path, const char* text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) < 0) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// A terminal window on the settings file, rules and list in directory, listening
// on port 4000 when it can bind it (as the guide's examples do), else on one
// the system picks, and shown.
std::unique_ptr<TerminalDialog> StartWindow(const QTemporaryDir& directory, const char* rules, quint32 flags,
                                            bool showTimes, bool replying, quint16 remotePort,
                                            const char* list = ExampleList) {
    TerminalServices services = TerminalApp::RealServices().terminal;
    services.dialogs.showMessage = [](QWidget*, const QString&) {};
    // A recording goes into the directory, as if chosen there.
    services.dialogs.chooseSaveFile = [&directory](QWidget*, const QString&, const QString&) {
        return directory.filePath(QStringLiteral("bench-rack-2.pcapng"));
    };
    services.settings = SettingsLocation::File(directory.filePath(QStringLiteral("WIRELARK.conf")));
    {
        QSettings settings(services.settings.iniFile, QSettings::IniFormat);
        settings.setValue(QStringLiteral("Settings/IPAddr"), QString::number(0x7F000001));
        settings.setValue(QStringLiteral("Settings/Lport"), QString::number(4000));
        settings.setValue(QStringLiteral("Settings/Rport"), QString::number(remotePort));
        settings.setValue(QStringLiteral("Settings/Flags"), QString::number(flags));
        settings.setValue(QStringLiteral("Options/ShowTimes"), showTimes ? "true" : "false");
        settings.setValue(QStringLiteral("Options/ReplyRules"), replying ? "true" : "false");
    }
    WriteFile(directory.filePath(QStringLiteral("wirelark-rules.json")), rules);
    WriteFile(directory.filePath(QStringLiteral("wirelark-list.json")), list);
    auto window = std::make_unique<TerminalDialog>(services);
    if (window->socket() == nullptr) {
        window->controlAs<LineEdit>(TerminalControl::LocalPort)->setText(QStringLiteral("0"));
        window->OnLocalPortKillFocus();
    }
    if (window->socket() == nullptr) {
        std::fprintf(stderr, "the terminal could not listen\n");
        std::exit(1);
    }
    window->show();
    return window;
}

// The device at the other end answers "ver?" and "ping" as a board would.
void AnswerAsABoard(QUdpSocket& socket) {
    QObject::connect(&socket, &QUdpSocket::readyRead, [&socket] {
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram request = socket.receiveDatagram();
            const QByteArray answer = request.data().startsWith("ver?")   ? QByteArray("v1.42\r\n")
                                      : request.data().startsWith("ping") ? QByteArray("pong\r\n")
                                                                          : QByteArray();
            if (!answer.isEmpty()) {
                socket.writeDatagram(request.makeReply(answer));
            }
        }
    });
}

void HistoryWithTimes(const QString& directory) {
    QUdpSocket device;
    device.bind(QHostAddress(QHostAddress::LocalHost), 0);
    AnswerAsABoard(device);
    // A second board on another port, whose datagram answers no send.
    QUdpSocket otherBoard;
    otherBoard.bind(QHostAddress(QHostAddress::LocalHost), 0);
    // "Plain Text with Packet Boundary", sent datagrams shown.
    const QTemporaryDir settings;
    const auto started = StartWindow(settings, ExampleRules, 3 << 8 | 1 << 16, true, false, device.localPort());
    TerminalDialog& window = *started;
    const auto records = [&] { return window.history().RecordCount(); };
    // The window is painted once before the exchanges start.
    Pause(200);
    window.SendDatagram("ver?\r\n");
    WaitFor([&] { return records() == 2; });
    Pause(40);
    otherBoard.writeDatagram("temp=21.5C\r\n", QHostAddress(QHostAddress::LocalHost), window.socket()->boundPort());
    WaitFor([&] { return records() == 3; });
    window.controlAs<LineEdit>(TerminalControl::SendBuffer)->setText(QStringLiteral("ping\\r\\n"));
    // The counters and the pane catch up.
    Pause(600);
    Save(window, QDir(directory).filePath(QStringLiteral("history-times.png")));
}

void RulesWindow(const QString& directory, const char* rules, const QString& name) {
    const QTemporaryDir settings;
    const auto started = StartWindow(settings, rules, 1 << 8 | 1 << 16, false, true, 0);
    TerminalDialog& window = *started;
    QUdpSocket host;
    host.bind(QHostAddress(QHostAddress::LocalHost), 0);
    const auto ask = [&](const QByteArray& request) {
        host.writeDatagram(request, QHostAddress(QHostAddress::LocalHost), window.socket()->boundPort());
    };
    for (int i = 0; i < 3; ++i) {
        ask("ping");
    }
    ask(QByteArray::fromHex("010300000001840A"));
    ask("ver?7");
    ask("ver?8");
    WaitFor([&] { return window.replies().responder().answered() >= 5; });
    ReplyRulesWindow& rulesWindow = window.replies().ShowWindow();
    Pause(2 * ReplyRulesWindow::RefreshMs);
    Save(rulesWindow, QDir(directory).filePath(name));
}

// The status line with every fact at once: a run waiting for its reply, the
// rules answering, a recording, and counters of seven digits each, as a
// long session on a busy network has them. The run, the replies and the
// recording are real; the counters are put into the status area just
// before the picture, since a million datagrams of each kind would take a
// minute to exchange.
void StatusLine(const QString& directory) {
    QUdpSocket device;
    device.bind(QHostAddress(QHostAddress::LocalHost), 0);
    const QTemporaryDir settings;
    const auto started =
        StartWindow(settings, ExampleRules, 1 << 8 | 1 << 16, false, true, device.localPort(), WaitingList);
    TerminalDialog& window = *started;
    window.historyFiles().ToggleRecording();
    QUdpSocket host;
    host.bind(QHostAddress(QHostAddress::LocalHost), 0);
    for (int i = 0; i < 3; ++i) {
        host.writeDatagram("ping", QHostAddress(QHostAddress::LocalHost), window.socket()->boundPort());
    }
    WaitFor([&] { return window.replies().responder().answered() >= 3; });
    window.savedDatagrams().SendEntry(0);
    if (!WaitFor([&] { return window.statusText().contains(QStringLiteral("waiting up to 3000 ms")); })) {
        std::fprintf(stderr, "the run did not start: %s\n", qPrintable(window.statusText()));
        std::exit(1);
    }
    // The replies' count and the recording's catch up.
    Pause(2 * TerminalDialog::StatusRefreshMs);
    TrafficCounters counters;
    counters.received = 4'817'263;
    counters.receivedBytes = 1'287'113'940;
    counters.sent = 2'209'118;
    counters.sentBytes = 90'573'838;
    counters.notShown = 1'024'655;
    counters.lost = 3'141'592;
    counters.lostInQueue = 3'141'590;
    counters.lostInRing = 2;
    window.statusArea().SetCounters(counters);
    // From the send buffer's label down: the status area and the buttons
    // beside it.
    const QWidget* buffer = window.controlAs<LineEdit>(TerminalControl::SendBuffer);
    const int top = std::max(0, buffer->y() - 24);
    const QString path = QDir(directory).filePath(QStringLiteral("status-line.png"));
    if (!window.grab(QRect(0, top, window.width(), window.height() - top)).save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        std::exit(1);
    }
    std::printf("%s\n", qPrintable(path));
}

// The Add Rule dialog at the size it opens with, a Modbus reply in it and
// a token's problem below.
void LongRuleDialog(const QString& directory) {
    const QTemporaryDir settings;
    const auto window = StartWindow(settings, ExampleRules, 0, false, false, 0);
    ReplyRulesWindow& rules = window->replies().ShowWindow();
    rules.button(QStringLiteral("Add\u2026"))->click();
    ReplyRuleDialog* dialog = rules.ruleDialog();
    dialog->nameEdit()->setText(QStringLiteral("answer the status request of every board in the second rack"));
    dialog->matchKindCombo()->setCurrentIndex(2);
    dialog->matchEdit()->setText(QStringLiteral("01 03 00 00 00 0C 45 CF"));
    dialog->formCombo()->setCurrentIndex(2);
    dialog->dataEdit()->setText(QStringLiteral("01 03 0C 00 01 00 02 00 03 00 04 00 05 00 06 00 {crc16-modbs}"));
    dialog->Submit();
    Pause(100);
    Save(*dialog, QDir(directory).filePath(QStringLiteral("rule-dialog-long.png")));
}

// The Multicast Groups dialog at the size it opens with: three groups, one
// source-specific on an interface with the longest name Linux gives, and a
// text that is no group said below the field. No socket: nothing is joined
// on this machine's interfaces.
void MulticastGroups(const QString& directory) {
    std::vector<MulticastGroup> groups;
    for (const char* written :
         {"239.255.10.1", "232.10.20.30@enx00e04c680b1f,source=192.168.100.200", "239.1.2.3@wlp0s20f3"}) {
        groups.push_back(std::get<MulticastGroup>(MulticastGroup::Parse(written)));
    }
    MulticastGroupsDialog dialog(
        groups, {"joined on enx00e04c680b1f\njoined on wlp0s20f3", "joined on enx00e04c680b1f", "joined on wlp0s20f3"});
    dialog.show();
    dialog.field()->setText(QStringLiteral("10.1.2.3"));
    dialog.Add();
    Pause(100);
    Save(dialog, QDir(directory).filePath(QStringLiteral("multicast-groups.png")));
}

// The Saved Datagrams window with the sequence open and the log of the
// self-test run twice against a board whose fan stalls between the passes,
// and the sequence's dialog.
void SavedDatagramsWindows(const QString& directory) {
    QUdpSocket board;
    board.bind(QHostAddress(QHostAddress::LocalHost), 0);
    // Answers as AnswerAsABoard does, and "status?" with OK once, then with
    // the fan's fault.
    int statusAsked = 0;
    QObject::connect(&board, &QUdpSocket::readyRead, [&] {
        while (board.hasPendingDatagrams()) {
            const QNetworkDatagram request = board.receiveDatagram();
            const QByteArray& data = request.data();
            const QByteArray answer = data.startsWith("ver?")       ? QByteArray("v1.42\r\n")
                                      : data.startsWith("ping")     ? QByteArray("pong\r\n")
                                      : !data.startsWith("status?") ? QByteArray()
                                      : ++statusAsked == 1          ? QByteArray("OK\r\n")
                                                                    : QByteArray("ERR 7: fan stalled\r\n");
            if (!answer.isEmpty()) {
                board.writeDatagram(request.makeReply(answer));
            }
        }
    });
    const QByteArray entries =
        QByteArray(ExampleList)
            .replace("\"127.0.0.1:9\"", "\"127.0.0.1:" + QByteArray::number(board.localPort()) + '"');
    const QTemporaryDir settings;
    const auto window = StartWindow(settings, ExampleRules, 0, false, false, 0, entries.constData());
    SavedDatagramsWindow& list = window->savedDatagrams().ShowWindow();
    window->savedDatagrams().RepeatEntry(SelfTest, 0, 2);
    if (!WaitFor([&] { return statusAsked == 2 && !window->savedDatagrams().runner().isRunning(); })) {
        std::fprintf(stderr, "the self-test did not run: %s\n", qPrintable(window->statusText()));
        std::exit(1);
    }
    QTreeWidgetItem* sequence = list.tree()->topLevelItem(3);
    sequence->setExpanded(true);
    list.tree()->setCurrentItem(sequence->child(4));
    Pause(200);
    Save(list, QDir(directory).filePath(QStringLiteral("saved-datagrams.png")));
    list.button(QStringLiteral("Edit\u2026"))->click();
    SavedEntryDialog* edit = list.entryDialog();
    if (edit == nullptr) {
        std::fprintf(stderr, "the sequence's dialog did not open\n");
        std::exit(1);
    }
    Pause(200);
    Save(*edit, QDir(directory).filePath(QStringLiteral("sequence-edit.png")));
    edit->stepsEditor()->button(QStringLiteral("Edit Step\u2026"))->click();
    SequenceStepDialog* step = edit->stepsEditor()->stepDialog();
    if (step == nullptr) {
        std::fprintf(stderr, "the step's dialog did not open\n");
        std::exit(1);
    }
    Pause(200);
    Save(*step, QDir(directory).filePath(QStringLiteral("sequence-step.png")));
    step->reject();
    edit->reject();
}

// The Saved Datagrams window on a list written by hand with a comma too many.
void UnreadList(const QString& directory) {
    const QTemporaryDir settings;
    const QByteArray list = QByteArray(ExampleList).replace("\"ver?\"}]}", "\"ver?\"},]}");
    const auto window = StartWindow(settings, ExampleRules, 0, false, false, 0, list.constData());
    SavedDatagramsWindow& shown = window->savedDatagrams().ShowWindow();
    Pause(200);
    Save(shown, QDir(directory).filePath(QStringLiteral("saved-datagrams-unread.png")));
}

void LongRepeat(const QString& directory) {
    const QTemporaryDir settings;
    const auto window = StartWindow(settings, ExampleRules, 0, false, false, 0);
    // The longest interval and count, and no end at all.
    for (const auto& [count, name] :
         {std::pair{1'000'000'000, "repeat-long.png"}, std::pair{0, "repeat-until-stopped.png"}}) {
        RepeatDialog dialog(window.get(), 3'600'000, static_cast<std::uint64_t>(count));
        dialog.show();
        Pause(100);
        Save(dialog, QDir(directory).filePath(QString::fromLatin1(name)));
    }
    // A sequence's loop asks for the count alone.
    RepeatDialog loop(window.get(), std::nullopt, 0);
    loop.show();
    Pause(100);
    Save(loop, QDir(directory).filePath(QStringLiteral("loop-until-stopped.png")));
}

// The terminal while a sequence of a 30-character name loops, waiting for
// a reply in its millionth pass of a billion.
void LongLoop(const QString& directory) {
    QUdpSocket device;
    device.bind(QHostAddress(QHostAddress::LocalHost), 0);
    const QTemporaryDir settings;
    const auto window = StartWindow(settings, ExampleRules, 0, false, false, device.localPort(), WaitingList);
    window->savedDatagrams().RepeatEntry(0, 0, 1'000'000'000);
    if (!WaitFor([&] { return window->statusText().contains(QStringLiteral("waiting up to 3000 ms")); })) {
        std::fprintf(stderr, "the loop did not start: %s\n", qPrintable(window->statusText()));
        std::exit(1);
    }
    Pause(2 * TerminalDialog::StatusRefreshMs);
    Save(*window, QDir(directory).filePath(QStringLiteral("terminal-loop-long.png")));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: wirelark-screenshots DIRECTORY [--long]\n");
        return 2;
    }
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QApplication application(argc, argv);
    InitWirelarkResources();
    const QString directory = QString::fromLocal8Bit(argv[1]);
    if (argc > 2 && QByteArray(argv[2]) == "--long") {
        RulesWindow(directory, LongRules, QStringLiteral("reply-rules-long.png"));
        LongRepeat(directory);
        LongLoop(directory);
        LongRuleDialog(directory);
        UnreadList(directory);
        return 0;
    }
    RulesWindow(directory, ExampleRules, QStringLiteral("reply-rules.png"));
    HistoryWithTimes(directory);
    StatusLine(directory);
    SavedDatagramsWindows(directory);
    MulticastGroups(directory);
    return 0;
}
