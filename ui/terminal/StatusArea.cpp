#include "ui/terminal/StatusArea.h"

#include "ui/endpoint/CounterTexts.h"
#include "ui/terminal/StatusField.h"
#include "ui/terminal/StatusLayout.h"

#include <QAccessibleWidget>
#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <vector>

namespace {

using Fact = StatusArea::Fact;

struct FactRow {
    Fact fact;
    // Higher matters more: shortened and cut later.
    int importance;
    bool neverCut;
};

// Every fact, in the order they stand. What the user started and waits on
// matters most: a run or a repeat shows what it waits for and how to stop
// it before anything else keeps its longer words. The counters' words go
// early ("Rx" for "received"), their numbers never.
constexpr std::array<FactRow, StatusArea::FactCount> Facts{{
    {Fact::Run, 7, false},
    {Fact::Repeat, 6, false},
    {Fact::Resolving, 5, false},
    {Fact::Replying, 4, false},
    {Fact::Message, 3, false},
    // The groups' tooltip lists them all; a short form says how many.
    {Fact::Groups, 0, false},
    {Fact::Held, 0, false},
    {Fact::Recording, 1, false},
    // A count cut short would read as another number.
    {Fact::Counters, 2, true},
}};

constexpr bool FactsInOrder() {
    for (std::size_t index = 0; index < Facts.size(); ++index) {
        if (Facts.at(index).fact != static_cast<Fact>(index)) {
            return false;
        }
    }
    return true;
}
static_assert(FactsInOrder(), "the table of facts follows the order of StatusArea::Fact");

// The order a reader hears them in: a view that does not follow new
// datagrams says so first, and how to make it follow again.
constexpr std::array<Fact, StatusArea::FactCount> ReadingOrder{
    Fact::Held,     Fact::Message,  Fact::Run,    Fact::Repeat,    Fact::Resolving,
    Fact::Replying, Fact::Counters, Fact::Groups, Fact::Recording,
};

const QString Separator = QStringLiteral(" \u2014 ");

// The counters whole, and as short as they read well.
QStringList CountersForms(const TrafficCounters& counters) {
    return {CounterTexts::Terminal(counters), CounterTexts::TerminalBrief(counters)};
}

// Assistive technology knows the area as the window's status bar.
QAccessibleInterface* CreateAccessible(const QString& className, QObject* object) {
    if (className == QLatin1String("StatusArea") && object->isWidgetType()) {
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::StatusBar);
    }
    return nullptr;
}

void InstallAccessibleFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(&CreateAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace

StatusArea::StatusArea(QWidget* parent) : QWidget(parent) {
    InstallAccessibleFactory();
    for (StatusField*& field : fields_) {
        field = new StatusField(this);
    }
    countersField()->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Arrange();
}

StatusField* StatusArea::field(Fact fact) const {
    return fields_.at(static_cast<std::size_t>(fact));
}

void StatusArea::SetFact(Fact fact, const QStringList& forms, const QString& toolTip) {
    StatusField* changed = field(fact);
    if (changed->forms() == forms && (toolTip.isEmpty() || toolTip == changed->toolTip())) {
        return;
    }
    changed->SetForms(forms, toolTip);
    Arrange();
}

bool StatusArea::SetMessage(const QString& message, const QString& brief) {
    QStringList forms{message};
    if (!brief.isEmpty()) {
        forms << brief;
    }
    // Every send shows where the terminal listens again: the same message
    // is not measured, arranged and painted again.
    if (forms == messageField()->forms()) {
        return false;
    }
    SetFact(Fact::Message, forms);
    return true;
}

void StatusArea::SetCounters(const std::optional<TrafficCounters>& counters) {
    StatusField* counted = countersField();
    if (!counters) {
        // The next socket's counters start narrow again.
        countersFloor_.fill(0);
        SetFact(Fact::Counters, {});
        return;
    }
    const QStringList forms = CountersForms(*counters);
    const QString toolTip =
        forms.first() + QLatin1Char('\n') +
        tr("%1 bytes received, %2 bytes sent").arg(counters->receivedBytes).arg(counters->sentBytes) +
        // Which were lost where: before the program read them, or read and
        // then not kept.
        QLatin1Char('\n') + CounterTexts::LostWhere(*counters);
    const bool shownBefore = !counted->isEmpty();
    counted->SetForms(forms, toolTip);
    // The field never narrows, so only its coming and its growing wider
    // change the others.
    bool wider = false;
    for (std::size_t form = 0; form < countersFloor_.size(); ++form) {
        wider = wider || counted->FormWidth(static_cast<qsizetype>(form)) > countersFloor_.at(form);
    }
    if (!shownBefore || wider) {
        Arrange();
    }
}

void StatusArea::SetHeld(bool held) {
    SetFact(Fact::Held, held ? QStringList{tr(HeldNotice), tr("View held")} : QStringList{});
}

void StatusArea::SetRecording(const QString& status, bool recording) {
    if (status.isEmpty()) {
        SetFact(Fact::Recording, {});
        return;
    }
    SetFact(Fact::Recording, {status, recording ? tr("Recording") : tr("Recording stopped")});
}

QString StatusArea::text() const {
    QStringList parts;
    for (const Fact fact : ReadingOrder) {
        const StatusField* shown = field(fact);
        if (!shown->isEmpty()) {
            parts << shown->forms().first();
        }
    }
    return parts.join(Separator);
}

void StatusArea::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Arrange();
}

void StatusArea::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        Arrange();
    }
}

int StatusArea::Gap() const {
    return 3 * fontMetrics().horizontalAdvance(QLatin1Char(' '));
}

void StatusArea::Arrange() {
    std::vector<StatusLayout::Field> needs;
    std::vector<StatusField*> shown;
    for (const FactRow& row : Facts) {
        StatusField* fact = field(row.fact);
        if (fact->isEmpty()) {
            continue;
        }
        StatusLayout::Field need{{}, row.importance, row.neverCut};
        if (row.fact == Fact::Counters) {
            // Counts only grow while a socket lives; the field never narrows
            // with them, so the fields beside it stay where they are.
            for (std::size_t form = 0; form < countersFloor_.size(); ++form) {
                countersFloor_.at(form) =
                    std::max(countersFloor_.at(form), fact->FormWidth(static_cast<qsizetype>(form)));
            }
            need.formWidths.assign(countersFloor_.begin(), countersFloor_.end());
        } else {
            for (qsizetype form = 0; form < fact->forms().size(); ++form) {
                need.formWidths.push_back(fact->FormWidth(form));
            }
        }
        needs.push_back(std::move(need));
        shown.push_back(fact);
    }

    // Two rows where two lines of text fit; the row beside the buttons is
    // the lower one, and the only one while it holds every fact.
    const QFontMetrics metrics = fontMetrics();
    const int rows = height() >= 2 * metrics.height() ? 2 : 1;
    const int upperHeight = rows == 2 ? height() / 2 : 0;
    const int shortestCut = 3 * metrics.averageCharWidth() + metrics.horizontalAdvance(QChar(0x2026));
    const std::vector<StatusLayout::Place> places = StatusLayout::Arrange(needs, width(), rows, Gap(), shortestCut);
    for (std::size_t index = 0; index < shown.size(); ++index) {
        const StatusLayout::Place& place = places.at(index);
        const bool above = place.row == StatusLayout::Row::Above;
        shown.at(index)->setGeometry(place.x, above ? 0 : upperHeight, place.width,
                                     above ? upperHeight : height() - upperHeight);
    }
    for (StatusField* fact : fields_) {
        fact->setVisible(!fact->isEmpty());
    }
    // A reader hears every fact whole, as the tooltips hold them.
    setAccessibleName(text());
    update();
}

void StatusArea::paintEvent(QPaintEvent*) {
    // A thin line between two fields of a row, in the middle of the gap.
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    const int gap = Gap();
    const StatusField* before = nullptr;
    for (const StatusField* fact : fields_) {
        if (fact->isEmpty()) {
            continue;
        }
        if (before != nullptr && before->y() == fact->y()) {
            const int x = fact->x() - (gap + 1) / 2;
            const int margin = fact->height() / 5;
            painter.drawLine(x, fact->y() + margin, x, fact->y() + fact->height() - 1 - margin);
        }
        before = fact;
    }
}
