#include "ui/discovery/FindStatusLine.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QStringList>
#include <QTextLayout>

#include <algorithm>

FindStatusLine::FindStatusLine(QLabel* label) : label(label) {
    // The lines are broken here, where the box's size is known; the label
    // draws them as they come.
    label->setWordWrap(false);
    label->installEventFilter(this);
}

void FindStatusLine::SetText(const QString& text) {
    wholeText = text;
    label->setToolTip(text);
    // A screen reader reads the whole text, not the lines the box has room
    // for.
    label->setAccessibleName(text);
    Show();
}

void FindStatusLine::Show() {
    label->setText(FitText(wholeText, label->font(), label->contentsRect().size()));
}

bool FindStatusLine::eventFilter(QObject* watched, QEvent* event) {
    if (watched == label && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)) {
        Show();
    }
    return QObject::eventFilter(watched, event);
}

QString FindStatusLine::FitText(const QString& text, const QFont& font, const QSize& box) {
    const QFontMetrics metrics(font);
    // The leading is spacing between lines; the last line needs none below.
    const int lineCount = std::max(1, (box.height() + metrics.leading()) / metrics.lineSpacing());
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(box.width());
        if (lines.size() + 1 == lineCount) {
            // The last line the box holds takes all that is left.
            lines << metrics.elidedText(text.mid(line.textStart()).trimmed(), Qt::ElideRight, box.width());
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines.join(QLatin1Char('\n'));
}
