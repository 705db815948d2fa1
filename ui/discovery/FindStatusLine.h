#pragma once

#include <QObject>
#include <QString>

class QFont;
class QLabel;
class QSize;

// The Find dialog's status below the tree: the label shows as many lines of
// the text as its box holds, the last one elided when the rest does not fit,
// so that the text's beginning (what answered) stays in sight however many
// interfaces follow it; the tooltip holds the whole text. The label belongs
// to its dialog and must outlive this object.
class FindStatusLine : public QObject {
public:
    explicit FindStatusLine(QLabel* label);

    void SetText(const QString& text);
    // The whole text, as set.
    const QString& text() const { return wholeText; }

    // The lines of text, word-wrapped, that a box of this size shows in this
    // font, joined by line breaks; the last line ends in an ellipsis when
    // text is left over.
    static QString FitText(const QString& text, const QFont& font, const QSize& box);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Show();

    QLabel* label;
    QString wholeText;
};
