#pragma once

#include <QLineEdit>

// A single-line edit that also reports losing the keyboard focus.
class LineEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

signals:
    void focusLost();

protected:
    void focusOutEvent(QFocusEvent* event) override;
};
