#include "ui/terminal/StatusArea.h"

#include "ui/endpoint/CounterTexts.h"
#include "ui/terminal/StatusField.h"

#include <QAccessibleWidget>
#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <vector>

namespace {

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

StatusArea::StatusArea(QWidget* parent)
    : QWidget(parent), message_(new StatusField(this)), counters_(new StatusField(this)) {
    InstallAccessibleFactory();
    counters_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    for (StatusField*& indicator : indicators_) {
        indicator = new StatusField(this);
    }
    Arrange();
}

bool StatusArea::SetMessage(const QString& message, const QString& brief) {
    QStringList forms{message};
    if (!brief.isEmpty()) {
        forms << brief;
    }
    // Every send shows where the terminal listens again: the same message
    // is not measured, arranged and painted again.
    if (forms == message_->forms()) {
        return false;
    }
    message_->SetForms(forms);
    Arrange();
    return true;
}

void StatusArea::SetCounters(const std::optional<TrafficCounters>& counters) {
    if (!counters) {
        // The next socket's counters start narrow again.
        countersFloor_.fill(0);
        counters_->SetForms({});
        Arrange();
        return;
    }
    const QStringList forms = CountersForms(*counters);
    const QString toolTip =
        forms.first() + QLatin1Char('\n') +
        tr("%1 bytes received, %2 bytes sent").arg(counters->receivedBytes).arg(counters->sentBytes) +
        // Which were lost where: before the program read them, or read and
        // then not kept.
        QLatin1Char('\n') + CounterTexts::LostWhere(*counters);
    const bool shownBefore = !counters_->isEmpty();
    counters_->SetForms(forms, toolTip);
    // The field keeps its width, so only its coming changes the others.
    if (!shownBefore) {
        Arrange();
    }
}

void StatusArea::SetHeld(bool held) {
    SetIndicator(Indicator::Held, held ? QStringList{tr(HeldNotice), tr("View held")} : QStringList{});
}

void StatusArea::SetRecording(const QString& status, bool recording) {
    if (status.isEmpty()) {
        SetIndicator(Indicator::Recording, {});
        return;
    }
    SetIndicator(Indicator::Recording, {status, recording ? tr("Recording") : tr("Recording stopped")});
}

void StatusArea::SetIndicator(Indicator indicator, const QStringList& forms) {
    StatusField* field = indicatorField(indicator);
    if (field->forms() == forms) {
        return;
    }
    field->SetForms(forms);
    Arrange();
}

StatusField* StatusArea::indicatorField(Indicator indicator) const {
    return indicators_.at(static_cast<std::size_t>(indicator));
}

QString StatusArea::text() const {
    QStringList parts;
    // A view that does not follow new datagrams says so first, and how to
    // make it follow again.
    const StatusField* held = indicatorField(Indicator::Held);
    if (!held->isEmpty()) {
        parts << held->forms().first();
    }
    for (const StatusField* field : {message_, counters_, indicatorField(Indicator::Recording)}) {
        if (!field->isEmpty()) {
            parts << field->forms().first();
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
    const int areaWidth = width();
    const int areaHeight = height();
    const int gap = Gap();

    // The fields beside the message, in the order they stand, each at its
    // shortest form to begin with.
    struct Slot {
        StatusField* field;
        int whole;
        int width;
    };
    std::vector<Slot> beside;
    for (StatusField* indicator : indicators_) {
        if (!indicator->isEmpty()) {
            beside.push_back({indicator, indicator->WholeWidth(), indicator->ShortestWidth()});
        }
    }
    if (!counters_->isEmpty()) {
        // Counts only grow while a socket lives; the field never narrows
        // with them, so the fields beside it stay where they are.
        for (std::size_t form = 0; form < countersFloor_.size(); ++form) {
            countersFloor_.at(form) =
                std::max(countersFloor_.at(form), counters_->FormWidth(static_cast<qsizetype>(form)));
        }
        beside.push_back({counters_, countersFloor_.front(), countersFloor_.back()});
    }
    int others = 0;
    for (const Slot& slot : beside) {
        others += slot.width + gap;
    }

    // The message shows whole if it can, else in its brief form; only then
    // do the others take room for their whole forms. A message that must be
    // cut gets all the room there is.
    int messageNeeds = message_->isEmpty() ? 0 : -1;
    for (qsizetype form = 0; form < message_->forms().size() && messageNeeds < 0; ++form) {
        if (others + message_->FormWidth(form) <= areaWidth) {
            messageNeeds = message_->FormWidth(form);
        }
    }
    if (messageNeeds >= 0) {
        int spare = areaWidth - others - messageNeeds;
        const auto takeWhole = [&](Slot& slot) {
            const int extra = slot.whole - slot.width;
            if (extra <= spare) {
                slot.width = slot.whole;
                spare -= extra;
                others += extra;
            }
        };
        // The counters' words first, then the indicators in their order.
        if (!counters_->isEmpty()) {
            takeWhole(beside.back());
        }
        for (Slot& slot : beside) {
            takeWhole(slot);
        }
    }

    // Left to right, every field inside the area: only a window too small
    // for the shortest forms cuts the fields beside the message.
    int left = std::max(0, areaWidth - others);
    message_->setGeometry(0, 0, left, areaHeight);
    for (const Slot& slot : beside) {
        left = std::min(left + gap, areaWidth);
        const bool last = slot.field == beside.back().field;
        // The last field ends at the area's right edge.
        const int fieldWidth = std::clamp(last ? areaWidth - left : slot.width, 0, areaWidth - left);
        slot.field->setGeometry(left, 0, fieldWidth, areaHeight);
        left += fieldWidth;
    }
    for (StatusField* field : fields()) {
        field->setVisible(!field->isEmpty());
    }
    // A reader hears every fact whole, as the tooltips hold them.
    setAccessibleName(text());
    update();
}

std::array<StatusField*, StatusArea::IndicatorCount + 2> StatusArea::fields() const {
    return {message_, indicators_.at(0), indicators_.at(1), counters_};
}

void StatusArea::paintEvent(QPaintEvent*) {
    // A thin line between two fields, in the middle of the gap.
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    const int gap = Gap();
    bool first = true;
    for (const StatusField* field : fields()) {
        if (field->isEmpty()) {
            continue;
        }
        if (!first) {
            const int x = field->x() - (gap + 1) / 2;
            painter.drawLine(x, height() / 5, x, height() - 1 - height() / 5);
        }
        first = false;
    }
}
