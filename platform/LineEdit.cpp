#include "platform/LineEdit.h"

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
    if (event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
        OpenContextMenu(mapToGlobal(cursorRect().bottomLeft()));
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void LineEdit::contextMenuEvent(QContextMenuEvent* event) {
    OpenContextMenu(event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                                : mapToGlobal(cursorRect().bottomLeft()));
}

void LineEdit::OpenContextMenu(QPoint globalPosition) {
    // The Menu key may come both as a key and as a context menu request.
    if (contextMenu_ != nullptr && contextMenu_->isVisible()) {
        return;
    }
    QMenu* menu = createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    emit contextMenuAboutToShow(menu);
    contextMenu_ = menu;
    menu->popup(globalPosition);
}
