#include "platform/LineEdit.h"

#include <QFocusEvent>

void LineEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // The edit's own context menu takes the focus only for a moment; the user
    // has not left the box.
    if (event->reason() != Qt::PopupFocusReason) {
        emit focusLost();
    }
}
