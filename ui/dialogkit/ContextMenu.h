#pragma once

#include <QMenu>
#include <QPoint>
#include <QPointer>

class QKeyEvent;

// Whether a key asks for a context menu: the Menu key or Shift+F10.
bool IsContextMenuKey(const QKeyEvent* event);

// The one context menu a control shows at a time: the Menu key may come both
// as a key and as a context menu request, and only the first opens a menu.
class ContextMenu {
public:
    // Whether a menu shown before is still open.
    bool isOpen() const { return menu_ != nullptr && menu_->isVisible(); }
    // Shows menu at a global position; it is deleted once closed.
    void Popup(QMenu* menu, QPoint globalPosition);

private:
    QPointer<QMenu> menu_;
};
