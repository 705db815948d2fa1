// The terminal window's status area at the window's one size: every fact
// readable, nothing drawn under another control.
#include "TerminalFixture.h"

#include "UdpPeer.h"
#include "WaitFor.h"
#include "ui/replyrules/ReplyRulesFile.h"
#include "ui/savedlist/SavedListFile.h"
#include "ui/terminal/HistoryFiles.h"
#include "ui/terminal/SavedDatagrams.h"
#include "ui/terminal/StatusArea.h"
#include "ui/terminal/StatusField.h"
#include "ui/terminal/TerminalReplies.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QSettings>
#include <QTest>

#include <optional>
#include <utility>
#include <vector>

namespace {

using Fact = StatusArea::Fact;

// "recording to NAME (n datagrams)" for a file name of 40 characters.
QString RecordingTo40Characters(const char* count) {
    const QString name = QStringLiteral("bench-2026-12-17-module-a-rxburst.pcapng");
    EXPECT_EQ(name.size(), 40);
    return QStringLiteral("recording to %1 (%2 datagrams)").arg(name, QLatin1String(count));
}

constexpr std::uint64_t Million = 1'000'000;

// Seven digits in every count.
const TrafficCounters SevenDigits{4 * Million + 817'263, 1'287'113'940,         2 * Million + 209'118, 90'573'838,
                                  1 * Million + 24'655,  3 * Million + 141'592, 3 * Million + 141'590, 2};

// What the window shows while a sequence named with 30 characters waits in
// its second step, and while a repeat runs.
const QStringList WaitingRun{
    QStringLiteral("running 'firmware-update-rack-2-slot-7a': step 2 of 2, waiting up to 3000 ms for a reply "
                   "containing 'never' \u2014 Ctrl+. stops"),
    QStringLiteral("step 2 of 2, waiting up to 3000 ms for a reply containing 'never' \u2014 Ctrl+. stops"),
    QStringLiteral("'firmware-update-rack-2-slot-7a': step 2 of 2"), QStringLiteral("step 2 of 2")};
const QStringList Repeating{QStringLiteral("repeating every 100 ms: 37 of 1000 sent \u2014 Ctrl+. stops"),
                            QStringLiteral("37 of 1000 sent \u2014 Ctrl+. stops"), QStringLiteral("37 of 1000 sent")};
const QStringList ReplyingFew{QStringLiteral("replying: 5 answered, 2 held back"),
                              QStringLiteral("replying: 5, 2 held back")};
const QStringList ReplyingMany{QStringLiteral("replying: 1234567 answered, 12 held back"),
                               QStringLiteral("replying: 1234567, 12 held back")};

struct AreaCase {
    const char* name;
    QString message;
    QString brief;
    std::optional<TrafficCounters> counters;
    bool held;
    QString recording;
    bool recordingGoesOn;
    // What runs: the run, the repeat, the replies.
    std::vector<std::pair<Fact, QStringList>> running;
    // Texts that show whole on the screen, each within one field.
    QStringList drawn;
    // How much of every field shows: the whole text, the whole or a short
    // form, or possibly a form cut short.
    enum { Whole, NothingCut, MayBeCut } shows;
};

class StatusAreaAtDefaultSize : public TerminalFixture, public testing::WithParamInterface<AreaCase> {
protected:
    // What a field shows is one of its forms, or the last one cut short
    // with an ellipsis, and it fits the field's width; the tooltip holds the
    // whole text.
    static void ExpectReadable(const StatusField* field) {
        SCOPED_TRACE(field->forms().join(QLatin1Char('|')).toStdString());
        ASSERT_FALSE(field->forms().isEmpty());
        EXPECT_LE(QFontMetricsF(field->font()).horizontalAdvance(field->text()), field->contentsRect().width())
            << field->text().toStdString();
        if (field->isElided()) {
            const QString shown = field->text();
            ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            EXPECT_TRUE(field->forms().last().startsWith(shown.chopped(1))) << shown.toStdString();
        } else {
            EXPECT_TRUE(field->forms().contains(field->text())) << field->text().toStdString();
        }
        EXPECT_TRUE(field->toolTip().startsWith(field->forms().first())) << field->toolTip().toStdString();
    }
};

TEST_P(StatusAreaAtDefaultSize, EveryFactShowsOrIsCutWithItsWholeTextInTheTooltipAndNothingOverlaps) {
    const AreaCase& c = GetParam();
    auto& dialog = Start(0);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, 5000));
    // The window's own refresh is not run from here on: what the area shows
    // is what this case set.
    StatusArea& area = dialog.statusArea();
    area.SetMessage(c.message, c.brief);
    area.SetCounters(c.counters);
    area.SetHeld(c.held);
    area.SetRecording(c.recording, c.recordingGoesOn);
    for (const auto& [fact, forms] : c.running) {
        area.SetFact(fact, forms);
    }

    // The area stays in its place: clear of every other control, inside the
    // window.
    const QRect areaRect = area.geometry();
    EXPECT_TRUE(dialog.rect().contains(areaRect));
    for (const QWidget* control : dialog.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (control != &area && control->isVisible()) {
            EXPECT_FALSE(control->geometry().intersects(areaRect))
                << control->metaObject()->className() << " " << control->objectName().toStdString();
        }
    }

    std::vector<const StatusField*> shown;
    QStringList texts;
    for (const StatusField* field : area.findChildren<StatusField*>()) {
        EXPECT_EQ(field->isVisible(), !field->isEmpty());
        if (field->isVisible()) {
            shown.push_back(field);
            texts << field->text();
        }
    }
    for (const QString& part : c.drawn) {
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const QString& text) { return text.contains(part); }))
            << part.toStdString() << " is not among: " << texts.join(QLatin1Char('|')).toStdString();
    }
    for (std::size_t index = 0; index < shown.size(); ++index) {
        EXPECT_TRUE(area.rect().contains(shown[index]->geometry()));
        for (std::size_t other = index + 1; other < shown.size(); ++other) {
            EXPECT_FALSE(shown[index]->geometry().intersects(shown[other]->geometry()));
        }
        ExpectReadable(shown[index]);
        if (c.shows == AreaCase::Whole) {
            EXPECT_EQ(shown[index]->text(), shown[index]->forms().first());
        }
        if (c.shows != AreaCase::MayBeCut) {
            EXPECT_FALSE(shown[index]->isElided()) << shown[index]->text().toStdString();
        }
    }

    // Every fact is there in full, in the field's tooltip.
    EXPECT_EQ(area.messageField()->toolTip(), c.message);
    if (c.counters) {
        const TrafficCounters& counters = *c.counters;
        EXPECT_TRUE(area.countersField()->toolTip().startsWith(
            QStringLiteral("%1 received, %2 sent, %3 not shown, %4 lost\n%5 bytes received, %6 bytes sent")
                .arg(counters.received)
                .arg(counters.sent)
                .arg(counters.notShown)
                .arg(counters.lost)
                .arg(counters.receivedBytes)
                .arg(counters.sentBytes)))
            << area.countersField()->toolTip().toStdString();
        // Counters are never cut: each number shows whole.
        EXPECT_FALSE(area.countersField()->isElided()) << area.countersField()->text().toStdString();
        for (const std::uint64_t count : {counters.received, counters.sent, counters.notShown, counters.lost}) {
            EXPECT_TRUE(area.countersField()->text().contains(QString::number(count)))
                << area.countersField()->text().toStdString();
        }
    }
    EXPECT_EQ(area.field(Fact::Held)->toolTip(), c.held ? QStringLiteral("View held: Ctrl+End follows") : QString());
    EXPECT_EQ(area.field(Fact::Recording)->toolTip(), c.recording);
    for (const auto& [fact, forms] : c.running) {
        EXPECT_EQ(area.field(fact)->toolTip(), forms.first());
        EXPECT_TRUE(area.text().contains(forms.first())) << area.text().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusAreaAtDefaultSize,
    testing::Values(
        AreaCase{"SevenDigitsRecordingToAFortyCharacterNameAndHeld",
                 QStringLiteral("Listening on UDP port 39628"),
                 QStringLiteral("UDP port 39628"),
                 TrafficCounters{3 * Million + 141'592, 6535 * Million, 8 * Million + 979'323, 84 * Million,
                                 1 * Million + 234'567, 9 * Million + 999'999},
                 true,
                 RecordingTo40Characters("4052817"),
                 true,
                 {},
                 {},
                 AreaCase::NothingCut},
        AreaCase{"FewDatagramsAndNothingElse",
                 QStringLiteral("Listening on UDP port 39628"),
                 QStringLiteral("UDP port 39628"),
                 TrafficCounters{3, 120, 1, 5, 0, 0},
                 false,
                 QString(),
                 false,
                 {},
                 {},
                 AreaCase::Whole},
        AreaCase{"NotListeningWithARecordingStopped",
                 QStringLiteral("Not listening: port 1000 is in use by another program. Type another local port or "
                                "press \"Clear History\" to retry."),
                 QString(),
                 std::nullopt,
                 true,
                 QStringLiteral("recording to bench-2026-12-17-module-a-rxburst.pcapng stopped: No space left on "
                                "device"),
                 false,
                 {},
                 {},
                 AreaCase::MayBeCut},
        AreaCase{"ASendRefusedAmongMillions",
                 QStringLiteral("Not sent: 'G' at column 4 is not a hex digit"),
                 QString(),
                 TrafficCounters{2 * Million, 0, 2 * Million, 0, 0, 0},
                 true,
                 QString(),
                 false,
                 {},
                 {QStringLiteral("Not sent: 'G' at column 4 is not a hex digit")},
                 AreaCase::NothingCut},
        // A run waiting for its reply, the rules answering and a recording:
        // the run shows what it waits for and how to stop it, the counters
        // every label and number.
        AreaCase{"ARunningExpectRepliesAndARecordingWithSevenDigitCounters",
                 QStringLiteral("Listening on UDP port 39628"),
                 QStringLiteral("UDP port 39628"),
                 SevenDigits,
                 false,
                 RecordingTo40Characters("4052817"),
                 true,
                 {{Fact::Run, WaitingRun}, {Fact::Replying, ReplyingFew}},
                 {QStringLiteral("waiting up to 3000 ms for a reply containing 'never' \u2014 Ctrl+. stops"),
                  QStringLiteral("2 held back")},
                 AreaCase::NothingCut},
        // Everything at once: each fact keeps a field of its own, none is
        // pushed out by another.
        AreaCase{"ARunARepeatAndRepliesAtOnceInAHeldView",
                 QStringLiteral("Listening on UDP port 39628"),
                 QStringLiteral("UDP port 39628"),
                 SevenDigits,
                 true,
                 RecordingTo40Characters("4052817"),
                 true,
                 {{Fact::Run, WaitingRun}, {Fact::Repeat, Repeating}, {Fact::Replying, ReplyingMany}},
                 {QStringLiteral("step 2 of 2"), QStringLiteral("37 of 1000 sent"), QStringLiteral("12 held back"),
                  QStringLiteral("View held")},
                 AreaCase::NothingCut}),
    [](const auto& info) { return std::string(info.param.name); });

// The window itself with every fact at once: a sequence with a name of 30
// characters waiting for its reply, the rules answering over real UDP, a
// recording to a real file, and counters of seven digits each.
TEST_F(TerminalFixture, ARunningExpectRepliesARecordingAndSevenDigitCountersAllShowAtTheDefaultSize) {
    UdpPeer device;
    const QString folder = testServices.FilePath(QStringLiteral("Corvane"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const std::pair<QString, const char*> files[] = {
        {SavedListFile::DefaultPath(folder), R"-({"wirelark": 1, "entries": [
           {"name": "firmware-update-rack-2-slot-7a", "steps": [
             {"send": {"form": "text", "data": "status?"}},
             {"expect": {"contains": "never", "within_ms": 3000}}]}]})-"},
        {ReplyRulesFile::DefaultPath(folder), R"-({"wirelark": 1, "rules": [
           {"name": "pong", "match": {"equals": "ping"}, "reply": {"form": "text", "data": "pong"}}]})-"},
    };
    for (const auto& [path, text] : files) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }
    QSettings(SettingsPath(), QSettings::IniFormat)
        .setValue(QStringLiteral("Options/ReplyRules"), QStringLiteral("true"));
    WriteSetting("Rport", device.port());
    testServices.nextSaveFile = testServices.FilePath(QStringLiteral("bench-rack-2.pcapng"));

    auto& window = Start(1 << 8 | 1 << 16);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 5000));
    window.historyFiles().ToggleRecording();
    ASSERT_TRUE(window.historyFiles().isRecording());
    UdpPeer host;
    for (int i = 0; i < 3; ++i) {
        host.SendTo(listenPort, "ping");
    }
    ASSERT_TRUE(WaitFor([&] { return window.replies().responder().answered() == 3; }))
        << window.statusText().toStdString();
    window.savedDatagrams().SendEntry(0);
    ASSERT_TRUE(WaitFor([&] { return window.statusText().contains(QStringLiteral("waiting up to 3000 ms")); }))
        << window.statusText().toStdString();
    ASSERT_TRUE(WaitFor([&] { return window.statusText().contains(QStringLiteral("replying: 3 answered")); }))
        << window.statusText().toStdString();
    StatusArea& area = window.statusArea();
    area.SetCounters(SevenDigits);

    // What is drawn: every field inside the area, none over another, none
    // cut; each says what it must.
    std::vector<const StatusField*> shown;
    for (const StatusField* field : area.findChildren<StatusField*>()) {
        if (field->isVisible()) {
            shown.push_back(field);
        }
    }
    for (std::size_t index = 0; index < shown.size(); ++index) {
        SCOPED_TRACE(shown[index]->text().toStdString());
        EXPECT_TRUE(area.rect().contains(shown[index]->geometry()));
        EXPECT_FALSE(shown[index]->isElided());
        EXPECT_LE(QFontMetricsF(shown[index]->font()).horizontalAdvance(shown[index]->text()),
                  shown[index]->contentsRect().width());
        for (std::size_t other = index + 1; other < shown.size(); ++other) {
            EXPECT_FALSE(shown[index]->geometry().intersects(shown[other]->geometry()));
        }
    }
    const QString counters = area.countersField()->text();
    for (const char* part : {"4817263 ", "2209118 ", "1024655 not shown", "3141592 lost"}) {
        EXPECT_TRUE(counters.contains(QLatin1String(part))) << counters.toStdString();
    }
    EXPECT_TRUE(counters.contains(QLatin1String(" received, ")) || counters.contains(QLatin1String(" Rx, ")));
    const QString run = area.field(Fact::Run)->text();
    EXPECT_TRUE(run.contains(QStringLiteral("waiting up to 3000 ms for a reply containing 'never'")))
        << run.toStdString();
    EXPECT_TRUE(run.endsWith(QStringLiteral("Ctrl+. stops"))) << run.toStdString();
    EXPECT_TRUE(area.field(Fact::Replying)->text().startsWith(QStringLiteral("replying: 3")));
    EXPECT_TRUE(area.field(Fact::Recording)->isVisible());
    EXPECT_TRUE(area.field(Fact::Run)->toolTip().startsWith(
        QStringLiteral("running 'firmware-update-rack-2-slot-7a': step 2 of 2, waiting up to 3000 ms")));
}

}  // namespace
