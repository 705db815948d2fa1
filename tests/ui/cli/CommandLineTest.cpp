// wirelark listen, send, run and find as a script runs them: the real program in
// a process of its own, without a display, talking to sockets of the test on
// 127.0.0.1 (find: to module simulators in network namespaces of the test).
#include "StampingPeer.h"
#include "UdpPeer.h"
#include "WaitFor.h"
#include "core/base/Bytes.h"
#include "core/capture/CaptureReader.h"
#include "core/packetlog/PacketRecord.h"
#include "ui/discovery/ModuleNetworks.h"
#include "ui/system/DatagramSocket.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace {

// The longest time to wait for something that should happen. Waits end as soon as it does, so a
// generous value costs time only when a test fails.
constexpr int WaitMs = 10000;

// The program, started the way a script starts it: no display, settings in a
// folder of the test's.
class Program {
public:
    // Takes over the test's environment and removes what would give the program a display or a
    // platform plugin, so it has to manage without. The settings go to the given folder, which
    // TearDown of CommandLineTest looks into afterwards.
    explicit Program(const QString& configHome) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
        environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome);
        process.setProcessEnvironment(environment);
    }

    // Adds to the environment set up by the constructor. It has to come before the start, because
    // a process gets its environment when it is created.
    void SetEnvironment(const char* name, const char* value) {
        QProcessEnvironment environment = process.processEnvironment();
        environment.insert(QString::fromLatin1(name), QString::fromLatin1(value));
        process.setProcessEnvironment(environment);
    }

    // Returns before the program is up and leaves its standard input open. Callers wait with
    // waitForStarted or ListeningPort, and close the input themselves where the program reads it.
    void Start(const QStringList& arguments, QIODevice::OpenMode mode = QIODevice::ReadWrite) {
        process.start(QStringLiteral(WIRELARK_PROGRAM), arguments, mode);
    }

    // Starts the program behind another that sets up its process, e.g.
    // unshare(1).
    void StartBehind(const QStringList& before, const QStringList& arguments) {
        // The first word of before is the program to launch and the rest are its arguments,
        // followed by this program and its own arguments. The process watched is the outer one, so
        // it has to replace itself by the program, as exec does, for the exit status and the
        // process id to be the program's.
        process.start(before.first(), before.mid(1) + QStringList{QStringLiteral(WIRELARK_PROGRAM)} + arguments);
    }

    // Runs to the end; false when it did not end in time.
    bool Run(const QStringList& arguments, const QByteArray& input = {}) {
        Start(arguments);
        if (!process.waitForStarted(WaitMs)) {
            return false;
        }
        process.write(input);
        // Tells the program that its input has ended, once the bytes above are written. A send
        // that reads its lines from standard input would otherwise wait for more.
        process.closeWriteChannel();
        return Finish();
    }

    // Runs to the end while this thread's event loop goes on, for a peer
    // that answers on it.
    bool RunAnswered(const QStringList& arguments) {
        Start(arguments);
        if (!process.waitForStarted(WaitMs)) {
            return false;
        }
        process.closeWriteChannel();
        // Finish alone would block this thread, and a peer that lives on its event loop could
        // never answer. WaitFor keeps the loop going until the program has ended, and Finish then
        // only collects.
        WaitFor([&] { return process.state() == QProcess::NotRunning; }, WaitMs);
        return Finish();
    }

    // Waits for the end if it has not come yet, and collects what was printed. A program that
    // overstays is killed and gives false, without its output. A non-zero exit code still counts
    // as finished; an end by a signal does not.
    bool Finish() {
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(WaitMs)) {
            process.kill();
            process.waitForFinished(WaitMs);
            return false;
        }
        // Appended, because ListeningPort may already have taken the beginning of standard error.
        output += process.readAllStandardOutput();
        errors += process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit;
    }

    // For a listener started on port 0: the port it says it bound.
    quint16 ListeningPort() {
        // Polls standard error until the program has announced its port, which also means that its
        // socket is bound and datagrams can be sent. Gives 0 when no announcement comes, and
        // callers assert on that.
        const bool said = WaitFor(
            [&] {
                errors += process.readAllStandardError();
                // The newline is awaited too, so that an announcement of which half has arrived is
                // not read as a shorter port number.
                return errors.contains("listening on UDP port ") && errors.contains('\n');
            },
            WaitMs);
        if (!said) {
            return 0;
        }
        // 22 is the length of the words searched for, so the line begins at the first digit. The
        // text stays in errors, and later checks on it see the announcement as well.
        const QByteArray line = errors.mid(errors.indexOf("listening on UDP port ") + 22);
        return static_cast<quint16>(line.left(line.indexOf('\n')).toUInt());
    }

    int exitCode() const { return process.exitCode(); }

    QProcess process;
    // Filled by Finish alone, whereas errors also grows while ListeningPort polls. Before Finish,
    // unread output still sits in the process object.
    QByteArray output;
    QByteArray errors;
};

using Peer = UdpPeer;

// Sends back every datagram to its sender, on this thread's event loop: a
// process that has started programs may start no thread of its own under
// ThreadSanitizer, so the echo cannot have one.
class LoopEcho {
public:
    LoopEcho() {
        // Port 0 lets the system pick a free one, and port() gives it as soon as the object
        // exists.
        socket_.bind(QHostAddress(QHostAddress::LocalHost), 0);
        QObject::connect(&socket_, &QUdpSocket::readyRead, [this] {
            // One signal can stand for several datagrams, so the slot empties the queue before it
            // returns.
            while (socket_.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = socket_.receiveDatagram();
                socket_.writeDatagram(datagram.data(), datagram.senderAddress(),
                                      static_cast<quint16>(datagram.senderPort()));
            }
        });
    }

    quint16 port() const { return socket_.localPort(); }

private:
    QUdpSocket socket_;
};

// Makes the text expected for one record with the same PacketRecord that the history uses. The
// tests thus compare the command with that renderer and not with a copy of its layout.
std::string Rendering(const QByteArray& payload, quint16 peerPort, quint16 localPort, DisplayFormat format,
                      Direction direction = Rx) {
    // The size is passed along because a payload may contain zero bytes.
    const PacketRecord record(AsBytes(std::string_view(payload.constData(), static_cast<std::size_t>(payload.size()))),
                              Ipv4Endpoint{Ipv4Address::Loopback(), peerPort}, localPort, direction);
    // The buffer is sized first and filled afterwards, so both calls have to be given the same
    // format and flag.
    std::string text(static_cast<std::size_t>(record.RenderedSize(format, false)), '\0');
    record.Render(text.data(), format, false);
    return text;
}

// The payloads of a capture file, read by libpcap.
std::optional<std::vector<QByteArray>> CapturePayloads(const QString& path) {
    // An unreadable file gives no value, which a caller can tell from a readable capture without
    // packets.
    const auto packets = ReadCapture(path);
    if (!packets) {
        return std::nullopt;
    }
    std::vector<QByteArray> payloads;
    for (const CapturedPacket& packet : *packets) {
        payloads.push_back(packet.payload);
    }
    return payloads;
}

class CommandLineTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(configHome.isValid()); }

    // The commands read the settings but never write them.
    void TearDown() override { EXPECT_TRUE(QDir(configHome.path()).isEmpty()) << "the settings were written"; }

    // Programs of one test share the settings folder but have a process and collected output each.
    // On the heap, because a QProcess can be neither copied nor moved.
    std::unique_ptr<Program> NewProgram() { return std::make_unique<Program>(configHome.path()); }

    // Has to be empty when a test ends. Files a test needs itself go beside this folder or into a
    // second one.
    QTemporaryDir configHome;
};

TEST_F(CommandLineTest, ListenPrintsEachShownDatagramAsTheHistoryWouldInEachFormat) {
    const struct {
        const char* name;
        DisplayFormat format;
    } formats[] = {{"hex", DisplayFormat::HexAscii},
                   {"hex-boundary", DisplayFormat::HexAsciiWithBoundary},
                   {"text", DisplayFormat::PlainText},
                   {"text-boundary", DisplayFormat::PlainTextWithBoundary}};
    // The second payload holds a zero byte, control characters and bytes above 7F, so its length
    // of 23 has to be given: a plain literal would end at the first byte.
    const QByteArray payloads[] = {"Hi!\r\n", QByteArray("\x00\x41\x7F\x80\xFF\x0A 0123456789abcdef", 23)};
    for (const auto& format : formats) {
        SCOPED_TRACE(format.name);
        auto program = NewProgram();
        // The count is of shown datagrams. Four are sent, the empty one and the one of 2049 bytes
        // are not shown, and the fourth is the second shown, which ends the program.
        program->Start({"listen", "--port", "0", "--format", format.name, "--count", "2"});
        const quint16 port = program->ListeningPort();
        ASSERT_NE(port, 0) << program->errors.data();
        Peer peer;
        peer.SendTo(port, payloads[0]);
        peer.SendTo(port, QByteArray());  // not shown, counted
        peer.SendTo(port, QByteArray(2049, 'x'));
        peer.SendTo(port, payloads[1]);
        ASSERT_TRUE(program->Finish()) << program->errors.data();
        EXPECT_EQ(program->exitCode(), 0);
        // Asked for port 0, the records name the port the system picked.
        EXPECT_EQ(program->output.toStdString(), Rendering(payloads[0], peer.port(), port, format.format) +
                                                     Rendering(payloads[1], peer.port(), port, format.format));
        EXPECT_TRUE(program->errors.endsWith("4 received, 2 not shown, 0 lost\n")) << program->errors.data();
    }
}

TEST_F(CommandLineTest, ListenJsonGivesEveryDatagramAndTheCaptureKeepsThemWhole) {
    for (const bool toStandardOutput : {false, true}) {
        SCOPED_TRACE(toStandardOutput ? "capture to standard output" : "capture to a file");
        // Beside the settings folder and not in it, because TearDown expects that one to be empty.
        // The flag becomes 0 or 1 in the name, so the two rounds use different files.
        const QString capture = configHome.path() + QStringLiteral("/../wirelark-test-%1.pcapng").arg(toStandardOutput);
        auto program = NewProgram();
        program->Start({"listen", "--port", "0", "--json", "--count", "1", "--pcapng",
                        toStandardOutput ? QStringLiteral("-") : capture});
        const quint16 port = program->ListeningPort();
        ASSERT_NE(port, 0) << program->errors.data();
        Peer peer;
        // Sent first on purpose: an empty datagram is reported but does not use up the count of 1.
        // The one after it ends the program, so both get a line and both are in the capture.
        peer.SendTo(port, QByteArray());
        peer.SendTo(port, QByteArray("\x01\x02\x03", 3));
        ASSERT_TRUE(program->Finish()) << program->errors.data();
        EXPECT_EQ(program->exitCode(), 0);

        QString capturePath = capture;
        // With "-" standard output is the capture itself. It is saved to a file so that the same
        // reader can check both rounds.
        if (toStandardOutput) {
            QFile file(capture);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(program->output);
        } else {
            const QList<QByteArray> lines = program->output.trimmed().split('\n');
            ASSERT_EQ(lines.size(), 2);
            const QJsonObject empty = QJsonDocument::fromJson(lines[0]).object();
            const QJsonObject three = QJsonDocument::fromJson(lines[1]).object();
            EXPECT_EQ(empty[QStringLiteral("length")].toInt(), 0);
            EXPECT_EQ(three[QStringLiteral("direction")].toString(), "rx");
            EXPECT_EQ(three[QStringLiteral("peer")].toString(), QStringLiteral("127.0.0.1:%1").arg(peer.port()));
            EXPECT_EQ(three[QStringLiteral("local_port")].toInt(), port);
            EXPECT_EQ(three[QStringLiteral("length")].toInt(), 3);
            EXPECT_EQ(three[QStringLiteral("data")].toString(), "010203");
            EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z$"))
                            .match(three[QStringLiteral("time")].toString())
                            .hasMatch())
                << three[QStringLiteral("time")].toString().toStdString();
        }
        const auto payloads = CapturePayloads(capturePath);
        // Removed before the checks, so that a failing one leaves no file behind.
        QFile::remove(capturePath);
        ASSERT_TRUE(payloads);
        EXPECT_EQ(*payloads, (std::vector<QByteArray>{QByteArray(), QByteArray("\x01\x02\x03", 3)}));
    }
}

TEST_F(CommandLineTest, ListenStopsOnASignalAndSaysWhatItCounted) {
    auto program = NewProgram();
    program->Start({"listen", "--port", "0"});
    const quint16 port = program->ListeningPort();
    ASSERT_NE(port, 0) << program->errors.data();
    Peer peer;
    peer.SendTo(port, "one");
    // Waits for the record of the datagram. A signal sent earlier could end the program before it
    // had read anything, and the count would be 0.
    ASSERT_TRUE(WaitFor([&] { return program->process.bytesAvailable() > 0; }, WaitMs));
    ::kill(static_cast<pid_t>(program->process.processId()), SIGTERM);
    ASSERT_TRUE(program->Finish());
    // A stop by SIGTERM is a normal end of listen, with the summary printed and status 0.
    EXPECT_EQ(program->exitCode(), 0);
    EXPECT_TRUE(program->errors.endsWith("1 received, 0 not shown, 0 lost\n")) << program->errors.data();
}

TEST_F(CommandLineTest, ListenOnAPortInUseSaysWhyAndEndsWithTwo) {
    // Bound without sharing, so that the program's own bind has to fail whatever options it sets
    // for itself.
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    // The one argument fills both places marked %1.
    const QByteArray said = QStringLiteral(
                                "wirelark: cannot listen on UDP port %1: port %1 is in use by another "
                                "program\n")
                                .arg(holder.localPort())
                                .toLocal8Bit();
    auto program = NewProgram();
    ASSERT_TRUE(program->Run({"listen", "--port", QString::number(holder.localPort())}));
    EXPECT_EQ(program->exitCode(), 2);
    EXPECT_EQ(program->errors, said);

    // With the logging switched on as the user's guide says, the system's own
    // words come first.
    auto logging = NewProgram();
    logging->SetEnvironment("QT_LOGGING_RULES", "wirelark.*=true");
    ASSERT_TRUE(logging->Run({"listen", "--port", QString::number(holder.localPort())}));
    EXPECT_EQ(logging->exitCode(), 2);
    // The exact text is compared: the log line first, then the same message as without logging.
    // The error number comes from the system header, since it is not the same on each platform.
    EXPECT_EQ(logging->errors, QStringLiteral("wirelark.terminal: binding UDP port %1 failed: Address already in use "
                                              "(errno %2)\n")
                                       .arg(holder.localPort())
                                       .arg(EADDRINUSE)
                                       .toLocal8Bit() +
                                   said);
}

TEST_F(CommandLineTest, SendSendsEachFormAndEachLineAndRepeats) {
    // Without an option the text goes out as typed, so a\x01 is five bytes, and --escapes turns it
    // into two. From standard input each line is one datagram: CR LF and LF both end it and are
    // dropped, an empty line is an empty datagram, and a last line without an end is sent as well.
    const struct {
        const char* name;
        QStringList options;
        QByteArray input;
        std::vector<QByteArray> expected;
    } cases[] = {
        {"text", {"a\\x01"}, {}, {"a\\x01"}},
        {"escapes", {"--escapes", "a\\x01\\r\\n"}, {}, {"a\x01\r\n"}},
        {"hex", {"--hex", "01 a0:FF"}, {}, {QByteArray("\x01\xA0\xFF", 3)}},
        {"lines of standard input", {}, "one\r\ntwo\n\nthree", {"one", "two", "", "three"}},
        {"repeated", {"--repeat", "3", "--interval", "5", "x"}, {}, {"x", "x", "x"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Peer peer;
        auto program = NewProgram();
        ASSERT_TRUE(
            program->Run(QStringList{"send", QStringLiteral("127.0.0.1:%1").arg(peer.port())} + c.options, c.input))
            << program->errors.data();
        EXPECT_EQ(program->exitCode(), 0) << program->errors.data();
        for (const QByteArray& expected : c.expected) {
            const QNetworkDatagram datagram = peer.Receive();
            ASSERT_TRUE(datagram.isValid());
            EXPECT_EQ(datagram.data(), expected);
        }
        // The program has ended and the loopback has delivered, so anything still queued would be
        // a datagram too many.
        EXPECT_FALSE(peer.socket.hasPendingDatagrams());
    }
}

// The program held for 300 ms, as a loaded machine or a stopped job holds
// it: the repeat skips the slots that went by instead of sending them at
// once, and says how many, on standard error and in the JSON summary.
TEST_F(CommandLineTest, ARepeatThatFellBehindSaysHowManySlotsItSkipped) {
    Peer peer;
    auto program = NewProgram();
    program->Start(
        {"send", QStringLiteral("127.0.0.1:%1").arg(peer.port()), "--repeat", "6", "--interval", "20", "--json", "x"});
    ASSERT_TRUE(program->process.waitForStarted(WaitMs));
    // The first datagram shows that the repeat has begun. Stopping the process before that would
    // delay its start and make no slot go by.
    ASSERT_TRUE(peer.Receive(WaitMs).isValid());
    const auto pid = static_cast<pid_t>(program->process.processId());
    ASSERT_EQ(kill(pid, SIGSTOP), 0);
    QThread::msleep(300);
    ASSERT_EQ(kill(pid, SIGCONT), 0);
    ASSERT_TRUE(program->Finish());
    EXPECT_EQ(program->exitCode(), 0) << program->errors.data();
    // Skipping slots must not cost datagrams: with the one received above, the six asked for still
    // arrive.
    for (int more = 1; more < 6; ++more) {
        EXPECT_TRUE(peer.Receive(WaitMs).isValid()) << more;
    }
    // The pattern covers all of standard error, so nothing else may be said there. The number is
    // kept to compare it with the summary.
    const QRegularExpressionMatch said =
        QRegularExpression(
            QStringLiteral("^wirelark: 6 sent, (\\d+) skipped to keep the beat: the repeat fell behind\n$"))
            .match(QString::fromLatin1(program->errors));
    ASSERT_TRUE(said.hasMatch()) << program->errors.data();
    // A stop of 300 ms at 20 ms a slot passes over about 15. Ten leaves room for inexact timing.
    EXPECT_GE(said.captured(1).toInt(), 10);
    const QJsonObject summary = QJsonDocument::fromJson(program->output).object().value("summary").toObject();
    EXPECT_EQ(summary.value("sent").toInt(), 6) << program->output.data();
    EXPECT_EQ(summary.value("refused").toInt(), 0);
    EXPECT_EQ(summary.value("skipped").toInt(), said.captured(1).toInt());
}

TEST_F(CommandLineTest, SendWaitsForTheReplyAndPrintsItAsListenDoes) {
    Peer peer;
    quint16 queriedFrom = 0;
    // Answers a query with "pong" and notes the port it came from. The program picks that port
    // itself, so this is the way the test learns what the record should name.
    QObject::connect(&peer.socket, &QUdpSocket::readyRead, [&] {
        const QNetworkDatagram query = peer.socket.receiveDatagram();
        queriedFrom = static_cast<quint16>(query.senderPort());
        peer.socket.writeDatagram(QByteArray("pong"), query.senderAddress(), queriedFrom);
    });
    auto program = NewProgram();
    program->Start({"send", QStringLiteral("localhost:%1").arg(peer.port()), "--wait-reply", "1", "--format",
                    "text-boundary", "ping"});
    ASSERT_TRUE(program->process.waitForStarted(WaitMs));
    // The peer answers on this event loop while the program waits.
    ASSERT_TRUE(WaitFor([&] { return program->process.state() == QProcess::NotRunning; }, WaitMs));
    ASSERT_TRUE(program->Finish());
    EXPECT_EQ(program->exitCode(), 0) << program->errors.data();
    // Sent from a port the system picked, which the reply's record names.
    ASSERT_NE(queriedFrom, 0);
    EXPECT_EQ(program->output.toStdString(),
              Rendering("pong", peer.port(), queriedFrom, DisplayFormat::PlainTextWithBoundary));
    // The time goes to standard error, so that standard output holds the record and nothing else.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^wirelark: reply after \\d+\\.\\d{3} ms\n$"))
                    .match(QString::fromLatin1(program->errors))
                    .hasMatch())
        << program->errors.data();
}

// A burst faster than the program takes replies in: each reply is paired
// with its own send by the stamps, not with the send made last.
TEST_F(CommandLineTest, SendGivesEachReplyOfABurstItsOwnRoundTrip) {
    LoopEcho echo;
    auto program = NewProgram();
    // Twelve sends 2 ms apart, with replies coming back while later sends go out. The echo runs on
    // this thread, which is why the run must keep the event loop going.
    ASSERT_TRUE(program->RunAnswered({"send", QStringLiteral("127.0.0.1:%1").arg(echo.port()), "--repeat", "12",
                                      "--interval", "2", "--wait-reply", "0.5", "--json", "ping"}));
    EXPECT_EQ(program->exitCode(), 0) << program->errors.data();
    QList<QJsonObject> replies;
    for (const QByteArray& line : program->output.trimmed().split('\n')) {
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        // Picks the lines of replies by their direction, since the output may hold lines of
        // another kind.
        if (object[QStringLiteral("direction")] == QStringLiteral("rx")) {
            replies.append(object);
        }
    }
    ASSERT_EQ(replies.size(), 12) << program->output.data();
    for (const QJsonObject& reply : replies) {
        const QJsonValue roundTrip = reply[QStringLiteral("rtt_ms")];
        ASSERT_TRUE(roundTrip.isDouble()) << program->output.data();
        // A reply paired with a send made after it arrived would have a negative time.
        EXPECT_GE(roundTrip.toDouble(), 0.0) << program->output.data();
    }
}

// Rules as a stand-in device's script has them; in a folder of their own,
// since the commands never write the settings folder.
class ListenRulesTest : public CommandLineTest {
protected:
    // The base comes first, so that the settings folder exists and is checked before this fixture
    // adds its own.
    void SetUp() override {
        CommandLineTest::SetUp();
        ASSERT_TRUE(folder.isValid());
    }

    // Writes the rules under a fixed name, so a second call in the same test replaces the first
    // file. A failure is recorded without stopping, because a function that returns a value cannot
    // use the fatal checks.
    QString RulesFile(const QByteArray& rules) {
        const QString path = folder.filePath(QStringLiteral("rules.json"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(rules) == rules.size());
        return path;
    }

    // Sends the request and gives the answer that came back, from port.
    QByteArray Ask(Peer& peer, quint16 port, const QByteArray& request) {
        // Blocks until an answer has come or the time is up. A missing answer has no valid sender
        // port, so the comparison fails there and the caller gets empty bytes.
        peer.SendTo(port, request);
        const QNetworkDatagram answer = peer.Receive(WaitMs);
        EXPECT_EQ(answer.senderPort(), port);
        return answer.data();
    }

    QTemporaryDir folder;
};

// The dash in the raw string's delimiter is needed: the regular expression ends in a parenthesis
// and a quote, which would close a plain raw string. The JSON turns \\? into \?, a literal
// question mark, and $1 stands for the digits matched, so "ver?42" is answered with v1.42 and CR
// LF after 20 ms.
constexpr const char* DeviceRules = R"-({"wirelark": 1, "rules": [
  {"name": "pong", "match": {"equals": "ping"}, "reply": {"form": "text", "data": "pong"}},
  {"name": "version", "match": {"regex": "^ver\\?([0-9]+)"}, "reply": {"form": "escapes", "data": "v1.$1\\r\\n"}, "delay_ms": 20}]}
)-";

TEST_F(ListenRulesTest, RepliesArePrintedAsSentRecordsAndCountNoDatagram) {
    auto program = NewProgram();
    program->Start(
        {"listen", "--port", "0", "--rules", RulesFile(DeviceRules), "--format", "text-boundary", "--count", "3"});
    const quint16 port = program->ListeningPort();
    ASSERT_NE(port, 0) << program->errors.data();
    Peer peer;
    EXPECT_EQ(Ask(peer, port, "ping"), "pong");
    // Matches no rule, yet it is printed and uses up one of the three counted datagrams. The
    // replies use up none, otherwise the program would end before the last question.
    peer.SendTo(port, "nothing answers this");
    // The last datagram counted is answered before the program ends, its
    // delay and all.
    EXPECT_EQ(Ask(peer, port, "ver?42"), "v1.42\r\n");
    ASSERT_TRUE(program->Finish()) << program->errors.data();
    EXPECT_EQ(program->exitCode(), 0) << program->errors.data();
    const auto format = DisplayFormat::PlainTextWithBoundary;
    // A reply's record directly follows the datagram it answers and is marked as sent. The port
    // numbers are the same in both directions, with the peer always first.
    EXPECT_EQ(program->output.toStdString(), Rendering("ping", peer.port(), port, format) +
                                                 Rendering("pong", peer.port(), port, format, Tx) +
                                                 Rendering("nothing answers this", peer.port(), port, format) +
                                                 Rendering("ver?42", peer.port(), port, format) +
                                                 Rendering("v1.42\r\n", peer.port(), port, format, Tx));
    EXPECT_TRUE(
        program->errors.endsWith("3 received, 0 not shown, 0 lost\n"
                                 "wirelark: replying: 2 answered, 0 held back, 0 refused, 0 not sent: ended\n"))
        << program->errors.data();
}

// Each request as soon as the answer to the one before came: the event loop
// took datagrams once a frame then, and the answers waited for it.
TEST_F(ListenRulesTest, AnswersAtOnceNotAtTheScreensPace) {
    auto program = NewProgram();
    // No count and no time limit, so the program runs until the signal below.
    program->Start({"listen", "--port", "0", "--rules", RulesFile(DeviceRules), "--format", "hex"});
    const quint16 port = program->ListeningPort();
    ASSERT_NE(port, 0) << program->errors.data();
    StampingPeer peer;
    std::vector<double> afterMs;
    for (int round = 0; round < 20; ++round) {
        // The peer gives the time of sending and the time of arrival in microseconds, and the
        // division by 1000 makes milliseconds of the difference.
        const std::int64_t sentAt = peer.SendTo(port, "ping");
        const auto answer = peer.Receive(WaitMs);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->bytes, "pong");
        afterMs.push_back(static_cast<double>(answer->timeMicroseconds - sentAt) / 1000.0);
    }
    // Sorted to take the median, index 10 of 20. A few rounds delayed by a busy machine do not
    // matter, while replies that waited for a frame would move the middle as well.
    std::sort(afterMs.begin(), afterMs.end());
    // Generous for a loaded machine; a frame is 16 ms.
    EXPECT_LT(afterMs[afterMs.size() / 2], 5.0) << "slowest " << afterMs.back() << " ms";
    ::kill(static_cast<pid_t>(program->process.processId()), SIGTERM);
    ASSERT_TRUE(program->Finish()) << program->errors.data();
    EXPECT_EQ(program->exitCode(), 0) << program->errors.data();
}

TEST_F(ListenRulesTest, RepliesStillWaitingAtTheEndAreCountedAsNotSent) {
    auto program = NewProgram();
    // The slow rule waits 60 seconds and the program runs for one, so replies by that rule are
    // still pending when it ends.
    program->Start({"listen", "--port", "0", "--seconds", "1", "--format", "hex", "--rules",
                    RulesFile(R"-({"wirelark": 1, "rules": [
  {"name": "slow", "match": {"equals": "slow"}, "reply": {"form": "text", "data": "late"}, "delay_ms": 60000},
  {"name": "pong", "match": {"equals": "ping"}, "reply": {"form": "text", "data": "pong"}}]})-")});
    const quint16 port = program->ListeningPort();
    ASSERT_NE(port, 0) << program->errors.data();
    Peer peer;
    peer.SendTo(port, "slow");
    peer.SendTo(port, "slow");
    // The datagrams arrive in order, so the answer to the third shows that the two slow ones have
    // been read and their replies scheduled. This is what makes 3 received and 2 not sent certain.
    EXPECT_EQ(Ask(peer, port, "ping"), "pong");
    ASSERT_TRUE(program->Finish()) << program->errors.data();
    EXPECT_EQ(program->exitCode(), 0) << program->errors.data();
    // A pending reply is dropped at the end and not sent early.
    EXPECT_TRUE(peer.NothingWaiting());
    EXPECT_TRUE(
        program->errors.endsWith("3 received, 0 not shown, 0 lost\n"
                                 "wirelark: replying: 1 answered, 0 held back, 0 refused, 2 not sent: ended\n"))
        << program->errors.data();
}

TEST_F(ListenRulesTest, JsonLinesNameTheRuleOfEachReplyAndTheTimeOfEachAnswer) {
    auto program = NewProgram();
    // The count of 2 is met by "ping" and "thanks". The reply between them gets a line without
    // being counted, which gives three.
    program->Start({"listen", "--port", "0", "--rules", RulesFile(DeviceRules), "--json", "--count", "2"});
    const quint16 port = program->ListeningPort();
    ASSERT_NE(port, 0) << program->errors.data();
    Peer peer;
    EXPECT_EQ(Ask(peer, port, "ping"), "pong");
    // The peer's next datagram answers nothing of ours: the rule's reply
    // was an answer, not a send waiting for a reply.
    peer.SendTo(port, "thanks");
    ASSERT_TRUE(program->Finish()) << program->errors.data();
    const QList<QByteArray> lines = program->output.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3) << program->output.data();
    const QJsonObject ping = QJsonDocument::fromJson(lines[0]).object();
    const QJsonObject pong = QJsonDocument::fromJson(lines[1]).object();
    const QJsonObject thanks = QJsonDocument::fromJson(lines[2]).object();
    EXPECT_FALSE(ping.contains(QStringLiteral("rtt_ms")));
    EXPECT_EQ(pong[QStringLiteral("direction")].toString(), "tx");
    EXPECT_EQ(pong[QStringLiteral("rule")].toString(), "pong");
    EXPECT_EQ(pong[QStringLiteral("peer")].toString(), QStringLiteral("127.0.0.1:%1").arg(peer.port()));
    EXPECT_EQ(pong[QStringLiteral("local_port")].toInt(), port);
    // The data is in lower case hex: 70 6f 6e 67 is "pong".
    EXPECT_EQ(pong[QStringLiteral("data")].toString(), "706f6e67");
    ASSERT_TRUE(pong[QStringLiteral("answered_ms")].isDouble()) << lines[1].data();
    // The time from the question to its answer stands in the reply's own line. It has a different
    // name from rtt_ms, which belongs to a datagram that answers a send.
    EXPECT_GE(pong[QStringLiteral("answered_ms")].toDouble(), 0.0);
    EXPECT_EQ(thanks[QStringLiteral("direction")].toString(), "rx");
    EXPECT_FALSE(thanks.contains(QStringLiteral("rtt_ms"))) << lines[2].data();
}

TEST_F(ListenRulesTest, ABadRulesFileSaysWhereAndEndsWithTwo) {
    // The position is that of the unknown key in the file: on the second line two blanks, then
    // {"name": "a", "match": { fill 26 columns, and "starts" begins at column 27.
    const QString path = RulesFile(
        "{\"wirelark\": 1, \"rules\": [\n"
        "  {\"name\": \"a\", \"match\": {\"starts\": \"x\"}, "
        "\"reply\": {\"form\": \"text\", \"data\": \"y\"}}]}");
    auto program = NewProgram();
    ASSERT_TRUE(program->Run({"listen", "--port", "0", "--rules", path}));
    EXPECT_EQ(program->exitCode(), 2);
    EXPECT_EQ(program->errors.toStdString(),
              "wirelark listen: " + path.toStdString() +
                  ": line 2, column 27: rule 'a': unknown match \"starts\": \"match\" has one of \"equals\", "
                  "\"contains\", \"hex_prefix\", \"hex_mask\" and \"regex\"\n");
    EXPECT_TRUE(program->output.isEmpty());
}

TEST_F(CommandLineTest, ListenTimesPutsATimeLineBeforeEachRecord) {
    auto program = NewProgram();
    program->Start({"listen", "--port", "0", "--format", "text", "--times", "--count", "2"});
    const quint16 port = program->ListeningPort();
    ASSERT_NE(port, 0) << program->errors.data();
    Peer peer;
    peer.SendTo(port, "one\n");
    peer.SendTo(port, "two\n");
    ASSERT_TRUE(program->Finish()) << program->errors.data();
    // The first record has the time of day alone, and the next adds the milliseconds since the one
    // before. The time line ends in CR LF, while the LF after each word is part of the payload.
    const QRegularExpression expected(
        QStringLiteral("^\\d\\d:\\d\\d:\\d\\d\\.\\d{6}\r\none\n"
                       "\\d\\d:\\d\\d:\\d\\d\\.\\d{6}  \\+\\d+\\.\\d{3} ms\r\ntwo\n$"));
    EXPECT_TRUE(expected.match(QString::fromLatin1(program->output)).hasMatch()) << program->output.data();
}

TEST_F(CommandLineTest, SendRefusesTextThatIsNotItsFormAndSendsNothing) {
    // Columns count from 1 within the text: the G of "01 AG" is the fifth character, and the inner
    // brace of the last case is the sixth. For standard input the line is named too, and the good
    // first line is not sent either, so the whole input is checked before the first send.
    const struct {
        QStringList arguments;
        QByteArray input;
        const char* message;
    } cases[] = {
        {{"--hex", "01 AG"}, {}, "wirelark: Not sent: 'G' at column 5 is not a hex digit\n"},
        {{"--escapes"}, "fine\nbad \\q\n", "wirelark: line 2: Not sent: '\\q' at column 5 is not an escape\n"},
        // A token's name with a wrong argument, among braces that are text.
        {{"--escapes", "{\"n\":{seq:u64}}"},
         {},
         "wirelark: Not sent: unknown token {seq:u64} at column 6: {seq:...} is u8, u16be, u16le, u32be or u32le\n"},
    };
    for (const auto& c : cases) {
        Peer peer;
        auto program = NewProgram();
        ASSERT_TRUE(
            program->Run(QStringList{"send", QStringLiteral("127.0.0.1:%1").arg(peer.port())} + c.arguments, c.input));
        EXPECT_EQ(program->exitCode(), 2);
        EXPECT_EQ(program->errors.toStdString(), c.message);
        // Gives a stray datagram 200 ms to show up, so this check takes that long when it passes.
        EXPECT_FALSE(peer.socket.waitForReadyRead(200));
    }
}

TEST_F(CommandLineTest, CtrlCWhileSendWaitsForItsInputEndsItAndNothingIsSent) {
    Peer peer;
    auto program = NewProgram();
    program->Start({"send", QStringLiteral("127.0.0.1:%1").arg(peer.port())});
    ASSERT_TRUE(program->process.waitForStarted(WaitMs));
    // A line typed, then Ctrl+C instead of Ctrl+D while the program waits
    // for more of its standard input: in a read of descriptor 0 (system call
    // 0), or in a poll without a time limit (system call 7).
    program->process.write("typed\n");
    ASSERT_TRUE(program->process.waitForBytesWritten(WaitMs));
    QFile call(QStringLiteral("/proc/%1/syscall").arg(program->process.processId()));
    ASSERT_TRUE(WaitFor(
        [&] {
            // Closed and opened again at each try, because the file describes the moment at which
            // it is read.
            call.close();
            if (!call.open(QIODevice::ReadOnly)) {
                return false;
            }
            const QList<QByteArray> words = call.readAll().split(' ');
            // The first word is the number of the system call, by the x86-64 table, and its
            // arguments follow. For the read the first argument is descriptor 0. For the poll the
            // third is the time limit, where -1 begins with 0xffffffff whether it is shown in 32
            // or 64 bits. A process that is not blocked gives other words, and a missing word
            // compares as empty.
            return (words.value(0) == "0" && words.value(1) == "0x0") ||
                   (words.value(0) == "7" && words.value(3).startsWith("0xffffffff"));
        },
        WaitMs));
    ::kill(static_cast<pid_t>(program->process.processId()), SIGINT);
    ASSERT_TRUE(program->process.waitForFinished(WaitMs)) << "still waiting for its input";
    // Ended by the signal, as a shell expects of an interrupted program.
    EXPECT_EQ(program->process.exitStatus(), QProcess::CrashExit);
    // After an end by a signal QProcess gives the signal's number as the exit code.
    EXPECT_EQ(program->exitCode(), SIGINT);
    EXPECT_TRUE(peer.NothingWaiting());
}

TEST_F(CommandLineTest, BadUsageNamesTheArgumentAndEndsWithTwo) {
    // Numbers are tried one step beyond their range: 65536 for a port and 3600001 for an interval
    // in milliseconds. The messages are compared as a whole, so changing a text in the program
    // means changing it here.
    const struct {
        QStringList arguments;
        const char* message;
    } cases[] = {
        {{"listen", "--bogus"}, "wirelark listen: Unknown option 'bogus'.\n"},
        {{"listen", "--port", "65536"}, "wirelark listen: --port takes a whole number from 0 to 65535, not '65536'\n"},
        {{"listen", "--format", "binary"},
         "wirelark listen: --format takes hex, hex-boundary, text or text-boundary, not 'binary'\n"},
        {{"listen", "--join", "10.0.0.1@lo"},
         "wirelark listen: --join: '10.0.0.1' is not a multicast address (224.0.0.0 to 239.255.255.255)\n"},
        {{"listen", "--join", "239.1.2.3", "--join", "239.1.2.4@wirelark-none"},
         "wirelark listen: --join: no interface named 'wirelark-none'\n"},
        {{"listen", "--join", "239.1.2.3,ttl=3"},
         "wirelark listen: --join: '239.1.2.3,ttl=3': only source=ADDR may follow the group\n"},
        {{"listen", "--join", "239.1.2.3,source=239.1.2.4"},
         "wirelark listen: --join: '239.1.2.3,source=239.1.2.4': a source is a sender's IPv4 address\n"},
        {{"listen", "--join", "group"}, "wirelark listen: --join takes GROUP[@INTERFACE][,source=ADDR], not 'group'\n"},
        {{"send"}, "wirelark send: missing HOST[:PORT]\n"},
        {{"send", "127.0.0.1:9", "--hex", "--escapes", "00"},
         "wirelark send: --hex and --escapes exclude each other\n"},
        {{"send", "127.0.0.1:x", "a"}, "wirelark send: 'x' is no port number from 0 to 65535\n"},
        // The window's repeat takes at most an hour between sends, and so
        // does the command line.
        {{"send", "127.0.0.1:9", "--interval", "3600001", "a"},
         "wirelark send: --interval takes a whole number from 0 to 3600000, not '3600001'\n"},
        {{"find", "--seconds", "-1"}, "wirelark find: --seconds takes seconds from 0 to 86400, not '-1'\n"},
        {{"frobnicate"}, "wirelark: unknown command 'frobnicate'; 'wirelark --help' lists the commands\n"},
    };
    for (const auto& c : cases) {
        auto program = NewProgram();
        ASSERT_TRUE(program->Run(c.arguments));
        EXPECT_EQ(program->exitCode(), 2) << c.message;
        EXPECT_EQ(program->errors.toStdString(), c.message);
        // Complaints belong on standard error alone, so that a script reading the output gets
        // nothing it could take for data.
        EXPECT_TRUE(program->output.isEmpty());
    }
    // The version can be asked of the program and of a command, and unlike an error it goes to
    // standard output.
    for (const QStringList& arguments : {QStringList{"--version"}, QStringList{"find", "--version"}}) {
        auto program = NewProgram();
        ASSERT_TRUE(program->Run(arguments));
        EXPECT_EQ(program->exitCode(), 0);
        EXPECT_FALSE(program->output.isEmpty());
        EXPECT_TRUE(program->errors.isEmpty()) << program->errors.data();
    }
}

// Each help opens with the one usage line of its own command, never the
// path the program was started by.
TEST_F(CommandLineTest, EachHelpShowsOnlyItsOwnUsage) {
    const struct {
        QStringList arguments;
        const char* usage;
    } cases[] = {
        {{"--help"}, "Usage: wirelark [COMMAND [OPTIONS]]"},
        {{"listen", "--help"}, "Usage: wirelark listen [options]"},
        {{"send", "--help"},
         "Usage: wirelark send HOST[:PORT] [options] [TEXT]\n"
         "       wirelark send [HOST[:PORT]] --list FILE --entry NAME [options]"},
        {{"run", "-h"}, "Usage: wirelark run FILE NAME [options]"},
        {{"find", "--help"}, "Usage: wirelark find [options]"},
    };
    // The program is started by its full path here, so a usage line made from the name it was
    // started by would contain this folder.
    const QString programFolder = QFileInfo(QStringLiteral(WIRELARK_PROGRAM)).absolutePath();
    // A path from the root: after a space or at the start of a line.
    const QRegularExpression absolutePath(QStringLiteral("(^|\\s)/\\w"), QRegularExpression::MultilineOption);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        auto program = NewProgram();
        ASSERT_TRUE(program->Run(c.arguments));
        EXPECT_EQ(program->exitCode(), 0);
        EXPECT_TRUE(program->errors.isEmpty()) << program->errors.data();
        const QString help = QString::fromLocal8Bit(program->output);
        EXPECT_TRUE(help.startsWith(QLatin1String(c.usage) + QLatin1Char('\n'))) << program->output.data();
        // Holds for send as well: its second form is a further line under the same word.
        EXPECT_EQ(help.count(QStringLiteral("Usage:")), 1) << program->output.data();
        EXPECT_FALSE(help.contains(programFolder)) << program->output.data();
        EXPECT_FALSE(help.contains(absolutePath)) << program->output.data();
        // The description and the options follow.
        EXPECT_TRUE(help.contains(QStringLiteral("--help"))) << program->output.data();
    }
}

// How each command ends besides bad usage and find's own, as a script sees
// it.
TEST_F(CommandLineTest, EachWayACommandEndsHasItsExitStatus) {
    Peer peer;
    QUdpSocket holder;
    // An exclusive hold on a port, for the case in which --from-port asks for it.
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0, QAbstractSocket::DontShareAddress));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString destination = QStringLiteral("127.0.0.1:%1").arg(peer.port());
    const QString capture = folder.filePath(QStringLiteral("capture.pcapng"));
    const QString held = QString::number(holder.localPort());
    // The program stopped while datagrams queue for it, so that it reads
    // them in one batch.
    const QByteArray burst[] = {"b1", "b2", "b3", "b4", "b5"};
    // The socket is bound once the port is known, so the system queues the five datagrams while
    // the process is stopped. After SIGCONT they are all there at its first read. The fatal checks
    // end just this function, which is allowed because it returns nothing.
    const auto sendBurst = [&](Program& program) {
        const quint16 port = program.ListeningPort();
        ASSERT_NE(port, 0) << program.errors.data();
        const auto pid = static_cast<pid_t>(program.process.processId());
        ASSERT_EQ(::kill(pid, SIGSTOP), 0);
        for (const QByteArray& payload : burst) {
            peer.SendTo(port, payload);
        }
        ASSERT_EQ(::kill(pid, SIGCONT), 0);
    };
    // An empty childSetup or drive is skipped. In the cases below the status is 2 where the
    // command could not begin, 1 where something failed while it was at work, and 0 where it ended
    // well.
    struct Case {
        const char* name;
        QStringList arguments;
        QByteArray input;
        // Runs in the program's process before it starts.
        std::function<void()> childSetup;
        // Drives the running program.
        std::function<void(Program&)> drive;
        int status;
        QString says;
    };
    // The burst has to remain the last case: the capture is removed before each one, and the check
    // after the loop reads the file that the last one left.
    const Case cases[] = {
        {"a datagram the system refuses",
         {"send", destination},
         QByteArray(LargestUdpPayload + 1, 'x') + "\n",
         {},
         {},
         1,
         QStringLiteral("wirelark: not sent to %1: Message too long").arg(destination)},
        // The limit cuts the capture's last write short; the system says why
        // on the write for the rest.
        {"a recording that stopped",
         {"listen", "--port", "0", "--count", "1", "--pcapng", capture},
         {},
         [] {
             ::signal(SIGXFSZ, SIG_IGN);
             // The limit and the ignored signal both survive the start of the program. With
             // SIGXFSZ ignored, a write beyond 1024 bytes comes back with an error instead of
             // killing the process, and the datagram of 2000 bytes makes sure that the limit is
             // reached.
             const rlimit limit{1024, 1024};
             ::setrlimit(RLIMIT_FSIZE, &limit);
         },
         [&](Program& program) { peer.SendTo(program.ListeningPort(), QByteArray(2000, 'r')); },
         1,
         QStringLiteral("wirelark: recording to %1 stopped: File too large").arg(capture)},
        {"a name that does not resolve",
         {"send", "no-such-host.invalid:9", "x"},
         {},
         {},
         {},
         2,
         QStringLiteral("wirelark: cannot resolve 'no-such-host.invalid': ")},
        {"a --from-port in use",
         {"send", destination, "--from-port", held, "x"},
         {},
         {},
         {},
         2,
         QStringLiteral("wirelark: cannot send from UDP port %1: port %1 is in use by another program").arg(held)},
        {"an unwritable --pcapng",
         {"listen", "--port", "0", "--pcapng", folder.filePath(QStringLiteral("missing/capture.pcapng"))},
         {},
         {},
         {},
         2,
         QStringLiteral("wirelark: cannot record to %1: ")
             .arg(folder.filePath(QStringLiteral("missing/capture.pcapng")))},
        {"--count reached inside a burst",
         {"listen", "--port", "0", "--count", "2", "--format", "text", "--pcapng", capture},
         {},
         {},
         sendBurst,
         0,
         QStringLiteral("5 received, 0 not shown, 0 lost")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two cases record to the same path, so what an earlier one wrote must not be taken for
        // the result of a later one.
        QFile::remove(capture);
        auto program = NewProgram();
        if (c.childSetup) {
            // Has to be set before the start, since it runs in the child between its creation and
            // the program.
            program->process.setChildProcessModifier(c.childSetup);
        }
        program->Start(c.arguments);
        ASSERT_TRUE(program->process.waitForStarted(WaitMs));
        program->process.write(c.input);
        program->process.closeWriteChannel();
        if (c.drive) {
            c.drive(*program);
        }
        ASSERT_TRUE(program->Finish()) << program->errors.data();
        EXPECT_EQ(program->exitCode(), c.status) << program->errors.data();
        // Looks for the words anywhere in standard error, because some cases also print a port
        // announcement, a summary or the system's own reason.
        EXPECT_TRUE(program->errors.contains(c.says.toLocal8Bit())) << program->errors.data();
    }
    // Everything counted went into the capture, though --count printed two.
    const auto payloads = CapturePayloads(capture);
    ASSERT_TRUE(payloads);
    EXPECT_EQ(*payloads, std::vector<QByteArray>(std::begin(burst), std::end(burst)));
}

// Without a descriptor for the stop signals they end the program at once,
// as they end any other, rather than never.
TEST_F(CommandLineTest, ListenEndsOnASignalEvenWhenTheSystemGivesNoSignalDescriptor) {
    auto program = NewProgram();
    // Makes the signalfd4 system call fail in the child, as on a system that offers no such
    // descriptor, while everything else works as usual.
    program->process.setChildProcessModifier([] {
        // Loads the number of the system call and compares it. On a match the jump skips one
        // instruction and reaches the line that returns ENOSYS; otherwise it falls through to the
        // line that allows the call. Adding an instruction means adjusting the jump.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_signalfd4, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        };
        // The kernel wants the number of instructions and their address. The promise not to gain
        // privileges has to be made before the filter is installed, as a process without special
        // rights may not install one otherwise, and the filter stays in force when the program
        // replaces the child.
        const sock_fprog refuseSignalDescriptors{static_cast<unsigned short>(std::size(filter)), filter};
        ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &refuseSignalDescriptors);
    });
    program->Start({"listen", "--port", "0"});
    // Listening itself must not depend on the descriptor, so the port is announced as usual.
    ASSERT_NE(program->ListeningPort(), 0) << program->errors.data();
    ::kill(static_cast<pid_t>(program->process.processId()), SIGTERM);
    ASSERT_TRUE(program->process.waitForFinished(WaitMs)) << "SIGTERM held back with nothing to read it";
    EXPECT_EQ(program->process.exitStatus(), QProcess::CrashExit);
    // The program did not get to end in its own way: the signal's default action ended it.
    EXPECT_EQ(program->exitCode(), SIGTERM);
}

// A disk that fills up while listen records: the system's reason, not a
// guess. The disk is a small tmpfs that only the program's process sees.
TEST_F(CommandLineTest, AFullDiskEndsTheRecordingWithTheSystemsReason) {
    // Mounting needs rights that an ordinary user lacks, so the test is reported as skipped and
    // not as passed.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "mounts a tmpfs; run the tests as root to include it";
    }
    QTemporaryDir disk;
    ASSERT_TRUE(disk.isValid());
    const QString capture = disk.filePath(QStringLiteral("capture.pcapng"));
    auto program = NewProgram();
    // The shell gets the folder as $0 and the program with its arguments as $@. It mounts the
    // tmpfs there and then becomes the program through exec, so the process id and the exit status
    // are the program's. The mount lives in a private namespace: the test does not see it, and it
    // goes away with the process.
    program->StartBehind({"unshare", "--mount", "--propagation", "private", "sh", "-c",
                          "mount -t tmpfs -o size=64k wirelark-test \"$0\" && exec \"$@\"", disk.path()},
                         {"listen", "--port", "0", "--count", "40", "--pcapng", capture});
    const quint16 port = program->ListeningPort();
    ASSERT_NE(port, 0) << program->errors.data();
    Peer peer;
    // 80,000 bytes: more than the disk holds, less than a write's worth.
    for (int index = 0; index < 40; ++index) {
        peer.SendTo(port, QByteArray(2000, static_cast<char>('a' + index % 26)));
    }
    // The 80,000 bytes sent exceed the 64k of the disk, which is 65,536 bytes, so the recording
    // cannot be completed even without counting the capture's headers.
    ASSERT_TRUE(program->Finish()) << program->errors.data();
    EXPECT_EQ(program->exitCode(), 1);
    EXPECT_TRUE(program->errors.endsWith(
        QStringLiteral("wirelark: recording to %1 stopped: No space left on device\n").arg(capture).toLocal8Bit()))
        << program->errors.data();
}

// A saved list in a file of the test's own, beside (not in) the settings.
class SavedListCommand : public CommandLineTest {
protected:
    void SetUp() override {
        CommandLineTest::SetUp();
        ASSERT_TRUE(folder.isValid());
    }

    // Writes the list under one fixed name and replaces what a former call wrote. A test that
    // needs two lists at a time has to copy the first.
    QString WriteList(const QByteArray& json) {
        const QString path = folder.filePath(QStringLiteral("list.json"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(json);
        return path;
    }

    QTemporaryDir folder;
};

TEST_F(SavedListCommand, SendEvaluatesTokensAtEachSendAndSendsAnEntryOfTheList) {
    Peer peer;
    Peer elsewhere;
    // The port of the second receiver is filled in for %1, so one entry carries a destination that
    // differs from the one on the command line.
    const QString list = WriteList(QStringLiteral(R"({"wirelark": 1, "entries": [
        {"name": "counted", "form": "escapes", "data": "n{seq}{crc16-modbus}"},
        {"name": "aimed", "form": "hex", "data": "AA {seq:u16be}", "to": "127.0.0.1:%1"},
        {"name": "braces", "form": "text", "data": "{seq}"}]})")
                                       .arg(elsewhere.port())
                                       .toUtf8());
    const QString here = QStringLiteral("127.0.0.1:%1").arg(peer.port());
    // A case names the peer that should receive its datagrams. The CRC cases use the usual check
    // text 123456789: the 16-bit result 4B37 goes out low byte first as 37 4B, and the 32-bit
    // result CBF43926 high byte first. A count starts at 1 for each command, so {seq:u16be} gives
    // 00 01.
    const struct {
        const char* name;
        QStringList arguments;
        Peer& receiver;
        std::vector<QByteArray> expected;
    } cases[] = {
        {"CRC-16/MODBUS check value",
         {"send", here, "--escapes", "123456789{crc16-modbus}"},
         peer,
         {QByteArray("123456789\x37\x4B", 11)}},
        {"CRC-32 check value",
         {"send", here, "--hex", "31 32 33 34 35 36 37 38 39 {crc32}"},
         peer,
         {QByteArray("123456789\xCB\xF4\x39\x26", 13)}},
        // The count is the command's: across the datagrams and repeats.
        {"a count per send",
         {"send", here, "--hex", "--repeat", "2", "{seq:u8} {seq:u32le}"},
         peer,
         {QByteArray("\x01\x01\x00\x00\x00", 5), QByteArray("\x02\x02\x00\x00\x00", 5)}},
        {"text holds no tokens", {"send", here, "{seq}{{"}, peer, {"{seq}{{"}},
        {"an entry, repeated",
         {"send", here, "--list", list, "--entry", "counted", "--repeat", "2"},
         peer,
         {QByteArray("n1\xEC\x04", 4), QByteArray("n2\xAC\x05", 4)}},
        {"the entry's own destination",
         {"send", "--list", list, "--entry", "aimed"},
         elsewhere,
         {QByteArray("\xAA\x00\x01", 3)}},
        {"the command line's destination wins",
         {"send", here, "--list", list, "--entry", "aimed"},
         peer,
         {QByteArray("\xAA\x00\x01", 3)}},
        {"a text entry as typed", {"send", here, "--list", list, "--entry", "braces"}, peer, {"{seq}"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto program = NewProgram();
        ASSERT_TRUE(program->Run(c.arguments)) << program->errors.data();
        EXPECT_EQ(program->exitCode(), 0) << program->errors.data();
        for (const QByteArray& expected : c.expected) {
            const QNetworkDatagram datagram = c.receiver.Receive();
            ASSERT_TRUE(datagram.isValid());
            // Compared as hex with blanks, so that a failure can be read although the payloads
            // hold control bytes.
            EXPECT_EQ(datagram.data().toHex(' '), expected.toHex(' '));
        }
        // Both peers are checked, so a datagram that went to the wrong one is noticed as well as
        // one too many.
        EXPECT_TRUE(peer.NothingWaiting(50));
        EXPECT_TRUE(elsewhere.NothingWaiting(50));
    }
}

// JSON goes out as typed; standard error says once which brace began no
// token, in case a token was meant.
TEST_F(SavedListCommand, SendSendsBracesThatBeginNoTokenAsTypedAndSaysSoOnce) {
    Peer peer;
    const QString list = WriteList(R"({"wirelark": 1, "entries": [
        {"name": "led", "form": "escapes", "data": "{\"led\":{seq}}\\n"}]})");
    const QString here = QStringLiteral("127.0.0.1:%1").arg(peer.port());
    // In the lines of standard input the second gives {"a":2}: the count goes by datagrams sent,
    // and "plain" was the first. The third line has such a brace too, but the notice names just
    // the first place.
    const struct {
        const char* name;
        QStringList arguments;
        QByteArray input;
        std::vector<QByteArray> expected;
        const char* said;
    } cases[] = {
        {"an argument",
         {"send", here, "--escapes", "{\"led\":1}\\n"},
         {},
         {"{\"led\":1}\n"},
         "wirelark: '{' at column 1 was sent as typed: it begins no token\n"},
        {"lines of standard input",
         {"send", here, "--escapes"},
         "plain\n{\"a\":{seq}}\n{\"b\":2}\n",
         {"plain", "{\"a\":2}", "{\"b\":2}"},
         "wirelark: line 2: '{' at column 1 was sent as typed: it begins no token\n"},
        {"an entry of the list",
         {"send", here, "--list", list, "--entry", "led"},
         {},
         {"{\"led\":1}\n"},
         "wirelark: 'led': '{' at column 1 was sent as typed: it begins no token\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto program = NewProgram();
        ASSERT_TRUE(program->Run(c.arguments, c.input)) << program->errors.data();
        EXPECT_EQ(program->exitCode(), 0) << program->errors.data();
        // The whole of standard error is compared, which is what proves that the notice comes
        // once.
        EXPECT_EQ(program->errors.toStdString(), c.said);
        for (const QByteArray& expected : c.expected) {
            const QNetworkDatagram datagram = peer.Receive();
            ASSERT_TRUE(datagram.isValid());
            EXPECT_EQ(datagram.data(), expected);
        }
        EXPECT_TRUE(peer.NothingWaiting(50));
    }
}

TEST_F(SavedListCommand, BadListsAndEntriesSendNothingAndEndWithTwo) {
    Peer peer;
    const QString here = QStringLiteral("127.0.0.1:%1").arg(peer.port());
    const QString good = WriteList(R"({"wirelark": 1, "entries": [
        {"name": "ping", "form": "text", "data": "ping"},
        {"name": "boot", "steps": [{"send": "ping"}]}]})");
    // The next list is written to the same path, so the good one has to be copied before that
    // happens.
    const QString goodCopy = folder.filePath(QStringLiteral("good.json"));
    ASSERT_TRUE(QFile::copy(good, goodCopy));
    // Both positions in the message point at the same brace: column 44 is counted in the line of
    // the file, and column 4 in the text "01 {crc17}" itself.
    const QString bad = WriteList(
        "{\"wirelark\": 1, \"entries\": [\n  {\"name\": \"x\", \"form\": \"hex\", "
        "\"data\": \"01 {crc17}\"}]}");
    const struct {
        QStringList arguments;
        QString says;
    } cases[] = {
        {{"send", here, "--list", goodCopy, "--entry", "nope"},
         QStringLiteral("wirelark: the list in %1 has no entry 'nope'\n").arg(goodCopy)},
        {{"send", here, "--list", goodCopy, "--entry", "boot"},
         QStringLiteral("wirelark: 'boot' is a sequence: wirelark run %1 'boot' runs it\n").arg(goodCopy)},
        {{"send", "--list", goodCopy, "--entry", "ping"},
         QStringLiteral("wirelark: 'ping' has no \"to\": give HOST[:PORT]\n")},
        {{"send", here, "--list", goodCopy},
         QStringLiteral("wirelark send: --list and --entry go together: --list FILE --entry NAME\n")},
        {{"send", here, "--list", bad, "--entry", "x"},
         QStringLiteral("wirelark: %1: line 2, column 44: entry 'x': unknown token {crc17} at column 4\n").arg(bad)},
        {{"run", bad, "x", "--to", here},
         QStringLiteral("wirelark run: %1: line 2, column 44: entry 'x': unknown token {crc17} at column 4\n")
             .arg(bad)},
        {{"run", goodCopy, "nope", "--to", here},
         QStringLiteral("wirelark run: the list in %1 has no entry 'nope'\n").arg(goodCopy)},
        {{"run", goodCopy, "boot"},
         QStringLiteral(
             "wirelark run: 'ping' has no destination: the list gives it no \"to\"; give --to HOST[:PORT]\n")},
        {{"run", goodCopy}, QStringLiteral("wirelark run: missing NAME\n")},
        {{"run", goodCopy, "ping", "--to", here, "--loop", "-1"},
         QStringLiteral("wirelark run: --loop takes a whole number from 0 to 1000000000, not '-1'\n")},
        {{"run", folder.filePath(QStringLiteral("missing.json")), "ping", "--to", here},
         QStringLiteral("wirelark run: %1: ").arg(folder.filePath(QStringLiteral("missing.json")))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        auto program = NewProgram();
        ASSERT_TRUE(program->Run(c.arguments));
        EXPECT_EQ(program->exitCode(), 2);
        // Only the beginning is compared, because the message about the missing file goes on with
        // the system's reason.
        EXPECT_TRUE(program->errors.startsWith(c.says.toLocal8Bit())) << program->errors.data();
        EXPECT_TRUE(peer.NothingWaiting(50));
    }
}

// A board that answers "go N" with "OK vN.0": run meets the expects in what
// arrived, prints the replies as listen does and says each step's outcome.
TEST_F(SavedListCommand, RunSendsWaitsAndMeetsEachExpectOrNamesTheStepThatTimedOut) {
    Peer board;
    // Written by the slot below at each datagram, and read after the run to know which port the
    // program had picked.
    quint16 runPort = 0;
    QByteArrayList received;
    // Takes everything down in the order it came and answers just those that begin with "go ". For
    // "go 2\r\n" the text after the third character is trimmed to 2, and the answer is "OK v2.0".
    QObject::connect(&board.socket, &QUdpSocket::readyRead, [&] {
        while (board.socket.hasPendingDatagrams()) {
            const QNetworkDatagram query = board.socket.receiveDatagram();
            runPort = static_cast<quint16>(query.senderPort());
            received << query.data();
            if (query.data().startsWith("go ")) {
                board.socket.writeDatagram("OK v" + query.data().mid(3).trimmed() + ".0", query.senderAddress(),
                                           runPort);
            }
        }
    });
    const QString list = WriteList(R"({"wirelark": 1, "entries": [
        {"name": "ping", "form": "text", "data": "ping"},
        {"name": "boot", "steps": [
            {"send": "ping"},
            {"wait_ms": 20},
            {"send": {"form": "escapes", "data": "go {seq}\r\n"}},
            {"expect": {"regex": "^OK v[0-9]+\\.0", "within_ms": 2000}},
            {"expect": {"contains": "OK", "within_ms": 300}}]},
        {"name": "ready", "steps": [
            {"send": "ping"},
            {"send": {"form": "escapes", "data": "go {seq}\r\n"}},
            {"expect": {"regex": "^OK v[0-9]+\\.0", "within_ms": 2000}}]},
        {"name": "twice", "steps": [{"send": "ready"}, {"send": "ready"}]}]})");
    auto program = NewProgram();
    program->Start({"run", list, "boot", "--to", QStringLiteral("127.0.0.1:%1").arg(board.port()), "--format", "text"});
    ASSERT_TRUE(program->process.waitForStarted(WaitMs));
    // The board answers on this event loop, so it has to keep running until the program has ended.
    ASSERT_TRUE(WaitFor([&] { return program->process.state() == QProcess::NotRunning; }, WaitMs));
    ASSERT_TRUE(program->Finish());
    // The reply met the first expect; nothing was left for the second.
    EXPECT_EQ(program->exitCode(), 1);
    // The ping was the first send of the run, so {seq} in the second is 2. The pause between them
    // does not count.
    EXPECT_EQ(received, (QByteArrayList{"ping", "go 2\r\n"}));
    EXPECT_EQ(program->output.toStdString(), Rendering("OK v2.0", board.port(), runPort, DisplayFormat::PlainText));
    const QList<QByteArray> lines = program->errors.trimmed().split('\n');
    // One line for each of the five steps and one for the outcome of the run.
    ASSERT_EQ(lines.size(), 6) << program->errors.data();
    EXPECT_EQ(lines[0], "wirelark run: step 1: sent 'ping', 4 bytes");
    EXPECT_EQ(lines[4], "wirelark run: step 5 of 'boot': no reply containing 'OK' within 300 ms; nothing arrived");
    EXPECT_EQ(lines[5], "wirelark run: 'boot' failed at step 5: 2 sent");

    // The second run starts with an empty record, as the lists are compared as a whole.
    received.clear();
    auto met = NewProgram();
    // An entry whose steps are themselves a sequence: "ready" is run twice within a single pass.
    met->Start({"run", list, "twice", "--to", QStringLiteral("127.0.0.1:%1").arg(board.port()), "--json"});
    ASSERT_TRUE(met->process.waitForStarted(WaitMs));
    ASSERT_TRUE(WaitFor([&] { return met->process.state() == QProcess::NotRunning; }, WaitMs));
    ASSERT_TRUE(met->Finish());
    EXPECT_EQ(met->exitCode(), 0) << met->errors.data();
    // {seq} counts every send of the run; the second "ready" meets its
    // expects with its own reply.
    EXPECT_EQ(received, (QByteArrayList{"ping", "go 2\r\n", "ping", "go 4\r\n"}));
    const QList<QByteArray> printed = met->output.trimmed().split('\n');
    // Two replies and the summary. What the run sent gets no line of its own here, it is counted
    // in the summary.
    ASSERT_EQ(printed.size(), 3) << met->output.data();
    // Each reply came from where the last send went: its line says how long
    // after.
    for (const QByteArray& line : printed.mid(0, 2)) {
        EXPECT_TRUE(QJsonDocument::fromJson(line).object()[QStringLiteral("rtt_ms")].isDouble()) << line.data();
    }
    EXPECT_EQ(printed[2], R"({"summary": {"passes": 1, "passed": 1, "sent": 4}})");
}

// A board that answers every "p N" with "pong" but the third with "nak":
// the loop ends at the pass that failed, saying what came instead, and a
// loop until stopped ends well when stopped.
TEST_F(SavedListCommand, RunLoopsUntilAPassFailsOrUntilStopped) {
    Peer board;
    int heard = 0;
    // The datagram to be answered with "nak". The slot sees the variable itself, so clearing it
    // later makes the same board answer well to everything that is sent.
    QByteArray refused = "p 3";
    QObject::connect(&board.socket, &QUdpSocket::readyRead, [&] {
        while (board.socket.hasPendingDatagrams()) {
            const QNetworkDatagram query = board.socket.receiveDatagram();
            ++heard;
            board.socket.writeDatagram(query.data() == refused ? "nak" : "pong", query.senderAddress(),
                                       static_cast<quint16>(query.senderPort()));
        }
    });
    const QString list = WriteList(R"({"wirelark": 1, "entries": [
        {"name": "ping", "steps": [
            {"send": {"form": "escapes", "data": "p {seq}"}},
            {"expect": {"contains": "pong", "within_ms": 1000}}]}]})");
    const QString to = QStringLiteral("127.0.0.1:%1").arg(board.port());

    auto failing = NewProgram();
    // Five passes are allowed, but the third fails at its expect and the loop ends there.
    ASSERT_TRUE(failing->RunAnswered({"run", list, "ping", "--to", to, "--loop", "5", "--json"}));
    EXPECT_EQ(failing->exitCode(), 1) << failing->errors.data();
    const QList<QByteArray> lines = failing->errors.trimmed().split('\n');
    // Three lines for each of the three passes, namely the pass, the send and the outcome of the
    // expect, and a last line for the run.
    ASSERT_EQ(lines.size(), 10) << failing->errors.data();
    EXPECT_EQ(lines[0], "wirelark run: pass 1 of 5");
    EXPECT_EQ(lines[3], "wirelark run: pass 2 of 5");
    EXPECT_EQ(lines[6], "wirelark run: pass 3 of 5");
    const QRegularExpression nak(QStringLiteral("^wirelark run: step 2 of 'ping' in pass 3 of 5: no reply containing "
                                                "'pong' within 1000 ms; \"nak\" \\(3 bytes\\) from "
                                                "127\\.0\\.0\\.1:%1 after \\d+\\.\\d{3} ms arrived instead$")
                                     .arg(board.port()));
    // The line tells what did arrive, from whom and after how long. The time varies, so this one
    // line is matched by a pattern.
    EXPECT_TRUE(nak.match(QString::fromLatin1(lines[8])).hasMatch()) << lines[8].data();
    EXPECT_EQ(lines[9], "wirelark run: 'ping' failed at step 2 in pass 3 of 5: 3 sent");
    EXPECT_TRUE(failing->output.endsWith(R"({"summary": {"passes": 3, "passed": 2, "sent": 3}})"
                                         "\n"))
        << failing->output.data();

    // Both are reset for the second run, which needs its own count and a board that refuses
    // nothing.
    heard = 0;
    refused.clear();
    auto stopped = NewProgram();
    // A loop of 0 has no end of its own and goes on until the signal.
    stopped->Start({"run", list, "ping", "--to", to, "--loop", "0", "--json"});
    ASSERT_TRUE(stopped->process.waitForStarted(WaitMs));
    ASSERT_TRUE(WaitFor([&] { return heard >= 5; }, WaitMs));
    ::kill(static_cast<pid_t>(stopped->process.processId()), SIGINT);
    ASSERT_TRUE(WaitFor([&] { return stopped->process.state() == QProcess::NotRunning; }, WaitMs));
    ASSERT_TRUE(stopped->Finish());
    EXPECT_EQ(stopped->exitCode(), 0) << stopped->errors.data();
    const QList<QByteArray> said = stopped->errors.trimmed().split('\n');
    // The signal may come at the send or at the wait for the reply, so either step is accepted, in
    // any pass.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^wirelark run: 'ping' stopped at step [12] in pass \\d+: \\d+ sent$"))
            .match(QString::fromLatin1(said.last()))
            .hasMatch())
        << stopped->errors.data();
    const QJsonObject summary = QJsonDocument::fromJson(stopped->output.trimmed().split('\n').last())
                                    .object()[QStringLiteral("summary")]
                                    .toObject();
    // A send goes out only when the pass before it has met its expect. Five datagrams heard
    // therefore mean that at least four passes were completed.
    EXPECT_GE(summary[QStringLiteral("passed")].toInt(), 4) << stopped->output.data();
    // The pass that the signal cut short counts as begun but not as passed. That makes the
    // difference of one, and still the exit status is 0.
    EXPECT_EQ(summary[QStringLiteral("passes")].toInt(), summary[QStringLiteral("passed")].toInt() + 1);
}

// A device that answers at once meets an expect of a few milliseconds in
// every run, judged by the stamps; the step's "after" is the reply's rtt_ms.
TEST_F(SavedListCommand, RunJudgesAnExpectByTheStampsAndItsAfterIsTheRoundTrip) {
    LoopEcho echo;
    // 8 ms is less than a frame of 16 ms, so judging by the moment at which the program gets to
    // the datagram, and not by its stamp, could fail a reply that was in time.
    const QString list = WriteList(R"({"wirelark": 1, "entries": [
        {"name": "tight", "steps": [
            {"send": {"form": "text", "data": "ping"}},
            {"expect": {"contains": "ping", "within_ms": 8}}]}]})");
    const QRegularExpression after(QStringLiteral("^wirelark run: step 2: reply containing 'ping' from "
                                                  "127\\.0\\.0\\.1:%1 after (\\d+\\.\\d{3}) ms$")
                                       .arg(echo.port()));
    // Takes the digits from the printed JSON as they are, not as a number, so that they can be
    // compared with the other text.
    const QRegularExpression roundTrip(QStringLiteral("\"rtt_ms\": (\\d+\\.\\d{3})[,}]"));
    // Repeated, because a fault in timing may stay hidden in a single run.
    for (int run = 1; run <= 5; ++run) {
        SCOPED_TRACE(run);
        auto program = NewProgram();
        ASSERT_TRUE(program->RunAnswered(
            {"run", list, "tight", "--to", QStringLiteral("127.0.0.1:%1").arg(echo.port()), "--json"}));
        EXPECT_EQ(program->exitCode(), 0) << program->errors.data();
        const QList<QByteArray> steps = program->errors.trimmed().split('\n');
        ASSERT_EQ(steps.size(), 3) << program->errors.data();
        const QRegularExpressionMatch said = after.match(QString::fromLatin1(steps[1]));
        ASSERT_TRUE(said.hasMatch()) << steps[1].data();
        const QRegularExpressionMatch printed = roundTrip.match(QString::fromLatin1(program->output));
        ASSERT_TRUE(printed.hasMatch()) << program->output.data();
        // The same three decimals in both places show that they come from one measurement and not
        // from two clocks read at different times.
        EXPECT_EQ(said.captured(1), printed.captured(1));
    }
}

// A reply that arrives in the run's last moments, before the next frame in
// which the window would take it in, is printed all the same.
TEST_F(SavedListCommand, RunPrintsEveryDatagramThatArrivedBeforeItEnded) {
    LoopEcho echo;
    // The echo of "bye" gets 10 ms before the run is over, and no expect waits for it. It is
    // printed only if the program takes in what has arrived before it ends.
    const QString list = WriteList(R"({"wirelark": 1, "entries": [
        {"name": "bye", "steps": [
            {"send": {"form": "text", "data": "hello"}},
            {"expect": {"contains": "hello", "within_ms": 2000}},
            {"send": {"form": "text", "data": "bye"}},
            {"wait_ms": 10}]}]})");
    for (int run = 1; run <= 5; ++run) {
        SCOPED_TRACE(run);
        auto program = NewProgram();
        ASSERT_TRUE(program->RunAnswered(
            {"run", list, "bye", "--to", QStringLiteral("127.0.0.1:%1").arg(echo.port()), "--format", "text"}));
        EXPECT_EQ(program->exitCode(), 0) << program->errors.data();
        // The text format adds nothing between the records, so the two echoes stand directly one
        // after the other.
        EXPECT_EQ(program->output.toStdString(), "hellobye");
    }
}

// find on a machine with a module on each of two networks.
class FindCommand : public ModuleNetworks {
protected:
    // Runs a search of one second and hands back the ended program, whose output and exit code the
    // test then checks. Options come after the common ones.
    std::unique_ptr<Program> RunFind(const QStringList& options) {
        auto program = std::make_unique<Program>(configHome.path());
        EXPECT_TRUE(program->Run(QStringList{"find", "--seconds", "1"} + options));
        return program;
    }

    // This fixture does not descend from CommandLineTest, so it brings a settings folder of its
    // own.
    QTemporaryDir configHome;
};

TEST_F(FindCommand, PrintsTheModulesOfEveryNetworkWithTheirAddresses) {
    auto program = RunFind({});
    EXPECT_EQ(program->exitCode(), 0) << program->errors.data();
    QStringList lines = QString::fromLocal8Bit(program->output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The two modules may answer in either order, so the lines are sorted before they are
    // compared.
    lines.sort();
    EXPECT_EQ(lines, (QStringList{"Board1  at 10.77.1.2 running :App  10.77.1.2",
                                  "Board2  at 10.77.2.2 running :App  10.77.2.2"}));
    // Says on standard error where the question was asked, by interface and own address, and keeps
    // the list on standard output free of it.
    EXPECT_EQ(QString::fromLocal8Bit(program->errors),
              QStringLiteral("2 modules answered — asked on wla 10.77.1.1, wlb 10.77.2.1\n"));
}

TEST_F(FindCommand, JsonNamesTheModulesTheirInterfacesAndWhereItAsked) {
    auto program = RunFind({"--json"});
    EXPECT_EQ(program->exitCode(), 0) << program->errors.data();
    const QJsonObject document = QJsonDocument::fromJson(program->output).object();
    const QJsonArray asked = document[QStringLiteral("asked")].toArray();
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0].toObject()[QStringLiteral("interface")].toString(), "wla");
    EXPECT_EQ(asked[0].toObject()[QStringLiteral("address")].toString(), "10.77.1.1");
    // In its one second: the query, no known-devices query yet.
    EXPECT_EQ(asked[0].toObject()[QStringLiteral("queries")].toInt(), 1);
    const QJsonArray modules = document[QStringLiteral("modules")].toArray();
    ASSERT_EQ(modules.size(), 2);
    for (const QJsonValue& value : modules) {
        const QJsonObject module = value.toObject();
        const QJsonArray interfaces = module[QStringLiteral("interfaces")].toArray();
        ASSERT_EQ(interfaces.size(), 1);
        const QJsonObject interface = interfaces[0].toObject();
        // The modules may come in either order, so the address decides which set of expected
        // values applies. Each value below then has to fit the same module.
        const bool first = module[QStringLiteral("address")].toString() == "10.77.1.2";
        EXPECT_EQ(module[QStringLiteral("key")].toString(), first ? "02:57:4C:00:00:01" : "02:57:4C:00:00:02");
        EXPECT_EQ(interface[QStringLiteral("mac")].toString(), first ? "02:57:4C:00:10:01" : "02:57:4C:00:10:02");
        EXPECT_EQ(interface[QStringLiteral("configured_address")].toString(),
                  module[QStringLiteral("address")].toString());
        // A module with a configured address alone has null here, which goes with dhcp being
        // false.
        EXPECT_TRUE(interface[QStringLiteral("current_address")].isNull());
        EXPECT_FALSE(interface[QStringLiteral("dhcp")].toBool());
        EXPECT_TRUE(interface[QStringLiteral("answered_directly")].toBool());
        EXPECT_EQ(interface[QStringLiteral("name")].toString(), first ? "Board1" : "Board2");
        EXPECT_EQ(interface[QStringLiteral("application")].toString(), ":App");
        EXPECT_EQ(interface[QStringLiteral("kind")].toString(), "Ethernet");
        EXPECT_EQ(interface[QStringLiteral("received_on")].toString(), first ? "wla 10.77.1.1" : "wlb 10.77.2.1");
    }
}

TEST_F(FindCommand, NoModuleEndsWithOneAndNoPortWithTwo) {
    for (const ModuleNetwork& network : networks) {
        // Takes down the machine's side of both networks, so that no interface is left on which a
        // broadcast could go out.
        ASSERT_TRUE(RunCommand({"ip", "link", "set", network.localInterface, "down"}));
    }
    auto silent = RunFind({});
    EXPECT_EQ(silent->exitCode(), 1);
    EXPECT_TRUE(silent->output.isEmpty());
    EXPECT_EQ(silent->errors, "No network interface can send a broadcast\n");

    QUdpSocket first;
    QUdpSocket second;
    // The two ports that the message names are both held, so that taking the other one is no way
    // out. The networks are still down at this point, and yet the message is the one about the
    // port: the bind is what fails first.
    ASSERT_TRUE(first.bind(QHostAddress::AnyIPv4, 24817, QAbstractSocket::DontShareAddress));
    ASSERT_TRUE(second.bind(QHostAddress::AnyIPv4, 24818, QAbstractSocket::DontShareAddress));
    auto unbound = RunFind({});
    EXPECT_EQ(unbound->exitCode(), 2);
    // The system's reason follows the message on its line.
    EXPECT_EQ(QString::fromLocal8Bit(unbound->errors),
              QStringLiteral("wirelark: Unable to Bind socket, is Reloom already open? %1 (ports 24817 and 24818)\n")
                  .arg(SystemErrorText(EADDRINUSE)));
}

// listen answering a peer on a network beyond the loopback, whose replies
// leave by a network device of their own.
class ListenAcrossANetwork : public ModuleNetworks {
protected:
    void SetUp() override {
        static constexpr NetworkPlan OneNetwork[] = {{"wla", "10.77.1.1", "10.77.1.2", false}};
        Build(OneNetwork);
        ASSERT_TRUE(configHome.isValid());
        ASSERT_TRUE(folder.isValid());
    }

    // A UDP socket bound to address in the network's namespace: this thread
    // enters it, makes the socket, which stays there, and comes back. Not a
    // thread of its own: ThreadSanitizer stops a test that starts a thread
    // once it has started programs while it had threads.
    static int SocketInNamespace(const QString& nameSpace, const char* address) {
        // The network namespace belongs to the thread, so the way back is opened through
        // thread-self, and before the thread leaves.
        const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int space =
            ::open(QStringLiteral("/run/netns/%1").arg(nameSpace).toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC);
        int made = -1;
        // From here until the second setns this thread is in the other network, so the lines
        // between must not return early. A socket stays in the namespace in which it was made,
        // wherever the thread goes afterwards.
        if (home >= 0 && space >= 0 && ::setns(space, CLONE_NEWNET) == 0) {
            made = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            ::inet_pton(AF_INET, address, &local.sin_addr);
            // The port is left at 0 for the system to pick. A socket that cannot be bound is
            // closed at once, and the caller sees -1.
            if (made >= 0 && ::bind(made, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
                ::close(made);
                made = -1;
            }
            if (::setns(home, CLONE_NEWNET) != 0) {
                // Every later test would run in the wrong network.
                std::abort();
            }
        }
        // Both are closed whatever happened above, and the socket does not need them any more. The
        // caller owns the descriptor returned and has to close it.
        for (const int descriptor : {home, space}) {
            if (descriptor >= 0) {
                ::close(descriptor);
            }
        }
        return made;
    }

    QTemporaryDir configHome;
    QTemporaryDir folder;
};

// The peer sends all the time, before, while and after listen ends: what
// listen read before its end is printed, answered through its socket (which
// once could send to the loopback alone as it ended: "Invalid argument")
// and counted, and it ends well.
TEST_F(ListenAcrossANetwork, EndingBySecondsAnswersAllItReadThroughTheSocketAndCountsIt) {
    const QString rules = folder.filePath(QStringLiteral("rules.json"));
    QFile file(rules);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(R"-({"wirelark": 1, "rules": [
  {"name": "pong", "match": {"equals": "ping"}, "reply": {"form": "text", "data": "pong"}}]})-");
    file.close();
    Program program(configHome.path());
    // The run ends by time and not by count, so its end falls somewhere in the stream of
    // datagrams.
    program.Start({"listen", "--port", "0", "--rules", rules, "--seconds", "1.5", "--json"});
    const quint16 port = program.ListeningPort();
    ASSERT_NE(port, 0) << program.errors.data();
    const int peer = SocketInNamespace(networks[0].nameSpace, "10.77.1.2");
    ASSERT_GE(peer, 0);

    int answers = 0;
    // Counts what has arrived without waiting for more. The answer is four bytes long, so a result
    // above zero means one datagram.
    const auto takeAnswers = [&] {
        char answer[16];
        while (::recv(peer, answer, sizeof answer, MSG_DONTWAIT) > 0) {
            ++answers;
        }
    };
    sockaddr_in listener{};
    listener.sin_family = AF_INET;
    listener.sin_port = htons(port);
    ::inet_pton(AF_INET, "10.77.1.1", &listener.sin_addr);
    // About 500 a second, until listen has ended.
    QDeadlineTimer deadline(WaitMs);
    // The wait of 2 ms sets the pace and also notices the end of the program. Answers are taken in
    // each round, so that they do not pile up in the peer's receive buffer and get lost there.
    while (program.process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        ::sendto(peer, "ping", 4, 0, reinterpret_cast<const sockaddr*>(&listener), sizeof listener);
        takeAnswers();
        program.process.waitForFinished(2);
    }
    // The result is kept until the peer's socket is closed, because a fatal check at this place
    // would leave the function with the descriptor open.
    const bool ended = program.Finish();
    // The last answers on their way.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    takeAnswers();
    ::close(peer);
    ASSERT_TRUE(ended) << program.errors.data();

    EXPECT_EQ(program.exitCode(), 0) << program.errors.data();
    EXPECT_FALSE(program.errors.contains("reply not sent")) << program.errors.data();
    // The zeros are part of the pattern: nothing may be lost, held back, refused or left unsent
    // when the run ends.
    const QRegularExpressionMatch summary =
        QRegularExpression(QStringLiteral("\\n(\\d+) received, 0 not shown, 0 lost\\n"
                                          "wirelark: replying: (\\d+) answered, 0 held back, 0 refused, 0 not sent: "
                                          "ended\\n$"))
            .match(QString::fromLocal8Bit(program.errors));
    ASSERT_TRUE(summary.hasMatch()) << program.errors.data();
    const int received = summary.captured(1).toInt();
    // About 500 a second for a second and a half would be some 750. The low bound allows for a
    // slow machine and still makes sure that there was a stream to cut into.
    EXPECT_GT(received, 100);
    // Received, answered, the printed lines of both directions and the answers that reached the
    // peer have to be the same number. A datagram read at the very end but not answered, or
    // printed but not counted, would make two of them differ.
    EXPECT_EQ(summary.captured(2).toInt(), received);
    int printedRx = 0;
    int printedTx = 0;
    for (const QByteArray& line : program.output.trimmed().split('\n')) {
        const QString direction = QJsonDocument::fromJson(line).object()[QStringLiteral("direction")].toString();
        printedRx += direction == QLatin1String("rx") ? 1 : 0;
        printedTx += direction == QLatin1String("tx") ? 1 : 0;
    }
    EXPECT_EQ(printedRx, received);
    EXPECT_EQ(printedTx, received);
    EXPECT_EQ(answers, received);
}

}  // namespace
