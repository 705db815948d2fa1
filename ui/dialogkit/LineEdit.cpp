/*
 * Adds a signal for lost focus and an extensible context menu to a line edit. Menu keys and
 * context menu requests both end in OpenContextMenu, which does nothing while a menu is open.
 */
#include "ui/dialogkit/LineEdit.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>

void LineEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // The edit's own context menu takes the focus only for a moment; the user
    // has not left the box.
    if (event->reason() != Qt::PopupFocusReason) {
        emit focusLost();
    }
}

void LineEdit::keyPressEvent(QKeyEvent* event) {
    if (IsContextMenuKey(event)) {
        OpenContextMenu(mapToGlobal(cursorRect().bottomLeft()));
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void LineEdit::contextMenuEvent(QContextMenuEvent* event) {
    // Only a mouse request opens at the pointer; others open below the text cursor.
    OpenContextMenu(event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                                : mapToGlobal(cursorRect().bottomLeft()));
}

void LineEdit::OpenContextMenu(QPoint globalPosition) {
    if (contextMenu_.isOpen()) {
        return;
    }
    QMenu* menu = createStandardContextMenu();
    // Emitted before the menu is shown, so a directly connected owner's additions are there when
    // it opens.
    emit contextMenuAboutToShow(menu);
    contextMenu_.Popup(menu, globalPosition);
}
