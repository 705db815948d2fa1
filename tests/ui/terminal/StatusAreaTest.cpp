// The terminal window's status area at the window's one size: every fact
// readable, nothing drawn under another control.
#include "TerminalFixture.h"

#include "ui/terminal/StatusArea.h"
#include "ui/terminal/StatusField.h"

#include <QFontMetricsF>
#include <QTest>

#include <optional>

namespace {

using Indicator = StatusArea::Indicator;

// "recording to NAME (n datagrams)" for a file name of 40 characters.
QString RecordingTo40Characters(const char* count) {
    const QString name = QStringLiteral("bench-2026-12-17-module-a-rxburst.pcapng");
    EXPECT_EQ(name.size(), 40);
    return QStringLiteral("recording to %1 (%2 datagrams)").arg(name, QLatin1String(count));
}

constexpr std::uint64_t Million = 1'000'000;

struct AreaCase {
    const char* name;
    QString message;
    QString brief;
    std::optional<TrafficCounters> counters;
    bool held;
    QString recording;
    bool recordingGoesOn;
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
    for (const StatusField* field : area.findChildren<StatusField*>()) {
        EXPECT_EQ(field->isVisible(), !field->isEmpty());
        if (field->isVisible()) {
            shown.push_back(field);
        }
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
    }
    EXPECT_EQ(area.indicatorField(Indicator::Held)->toolTip(),
              c.held ? QStringLiteral("View held: Ctrl+End follows") : QString());
    EXPECT_EQ(area.indicatorField(Indicator::Recording)->toolTip(), c.recording);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatusAreaAtDefaultSize,
    testing::Values(
        AreaCase{"SevenDigitsRecordingToAFortyCharacterNameAndHeld", QStringLiteral("Listening on UDP port 39628"),
                 QStringLiteral("UDP port 39628"),
                 TrafficCounters{3 * Million + 141'592, 6535 * Million, 8 * Million + 979'323, 84 * Million,
                                 1 * Million + 234'567, 9 * Million + 999'999},
                 true, RecordingTo40Characters("4052817"), true, AreaCase::NothingCut},
        AreaCase{"FewDatagramsAndNothingElse", QStringLiteral("Listening on UDP port 39628"),
                 QStringLiteral("UDP port 39628"), TrafficCounters{3, 120, 1, 5, 0, 0}, false, QString(), false,
                 AreaCase::Whole},
        AreaCase{"NotListeningWithARecordingStopped",
                 QStringLiteral("Not listening: port 1000 is in use by another program. Type another local port or "
                                "press \"Clear History\" to retry."),
                 QString(), std::nullopt, true,
                 QStringLiteral("recording to bench-2026-12-17-module-a-rxburst.pcapng stopped: No space left on "
                                "device"),
                 false, AreaCase::MayBeCut},
        AreaCase{"ASendRefusedAmongMillions", QStringLiteral("Not sent: 'G' at column 4 is not a hex digit"), QString(),
                 TrafficCounters{2 * Million, 0, 2 * Million, 0, 0, 0}, true, QString(), false, AreaCase::MayBeCut}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
