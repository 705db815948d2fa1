/*
 * A label that picks the longest wording its width allows. SetForms stores the wordings and sets
 * the tooltip and accessible texts from the whole one; Fit then chooses what is drawn. Fit runs
 * again on every resize and font or style change, since each can alter which wording fits.
 */
#include "ui/terminal/StatusField.h"

#include <QEvent>
#include <QFontMetricsF>

#include <cmath>

StatusField::StatusField(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setWordWrap(false);
    setFocusPolicy(Qt::NoFocus);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
}

void StatusField::SetForms(const QStringList& forms, const QString& toolTip) {
    if (forms == forms_ && (toolTip.isEmpty() || toolTip == this->toolTip())) {
        return;
    }
    forms_ = forms;
    const QString whole = forms_.isEmpty() ? QString() : forms_.first();
    setToolTip(toolTip.isEmpty() ? whole : toolTip);
    // A reader hears the whole text, whatever fits on the screen.
    setAccessibleName(whole);
    setAccessibleDescription(toolTip != whole ? toolTip : QString());
    Fit();
}

int StatusField::FormWidth(qsizetype index) const {
    // ShortestWidth asks for index -1 when there are no forms.
    if (index < 0 || index >= forms_.size()) {
        return 0;
    }
    const QMargins margins = contentsMargins();
    const double text = QFontMetricsF(font()).horizontalAdvance(forms_.at(index));
    // Rounded up, as a text 40.2 wide would be clipped in 40.
    return static_cast<int>(std::ceil(text)) + margins.left() + margins.right() + 2 * margin();
}

void StatusField::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    Fit();
}

void StatusField::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        Fit();
    }
}

void StatusField::Fit() {
    elided_ = false;
    for (qsizetype index = 0; index < forms_.size(); ++index) {
        // With forms 120 and 60 wide, a width of 80 shows the second whole, and 50 cuts the second
        // short.
        if (FormWidth(index) <= width()) {
            setText(forms_.at(index));
            return;
        }
    }
    if (forms_.isEmpty()) {
        setText(QString());
        return;
    }
    const QMargins margins = contentsMargins();
    const int room = width() - margins.left() - margins.right() - 2 * margin();
    elided_ = true;
    // The room is negative when the field is narrower than its margins, hence the floor of 0.
    setText(QFontMetricsF(font()).elidedText(forms_.last(), Qt::ElideRight, std::max(0, room)));
}
