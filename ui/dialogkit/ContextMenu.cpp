/*
 * Recognises the context menu keys and shows a menu without waiting for it to close.
 */
#include "ui/dialogkit/ContextMenu.h"

#include <QKeyEvent>

bool IsContextMenuKey(const QKeyEvent* event) {
    return event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
}

void ContextMenu::Popup(QMenu* menu, QPoint globalPosition) {
    // Deletion clears the QPointer menu_, so isOpen() does not touch a dead menu.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu_ = menu;
    menu->popup(globalPosition);
}
