#include "ui/historyview/HistoryScrollBar.h"

#include <QMetaObject>
#include <QStyle>
#include <QStyleOptionSlider>

HistoryScrollBar::HistoryScrollBar(Qt::Orientation orientation, QWidget* parent) : QScrollBar(orientation, parent) {}

HistoryScrollBar::Look HistoryScrollBar::CurrentLook() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this),
            value() == minimum(), value() == maximum()};
}

void HistoryScrollBar::sliderChange(SliderChange) {
    // A change passes through looks it does not keep (a new range, then the
    // value that follows the end): the bar is looked at once it is done.
    if (!checkPending_) {
        checkPending_ = true;
        QMetaObject::invokeMethod(this, &HistoryScrollBar::PaintIfChanged, Qt::QueuedConnection);
    }
}

void HistoryScrollBar::PaintIfChanged() {
    checkPending_ = false;
    if (!painted_ || *painted_ != CurrentLook()) {
        update();
    }
}

void HistoryScrollBar::paintEvent(QPaintEvent* event) {
    painted_ = CurrentLook();
    QScrollBar::paintEvent(event);
}
