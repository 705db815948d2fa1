#pragma once

#include "ui/dialogkit/ContextMenu.h"

#include <QLineEdit>

// A single-line edit that also reports losing the keyboard focus, and lets
// its owner add to its context menu, which the right button, the Menu key and
// Shift+F10 open.
class LineEdit : public QLineEdit {
    Q_OBJECT
public:
    using QLineEdit::QLineEdit;

signals:
    void focusLost();
    // The edit's own menu is about to show; its owner may add to it.
    void contextMenuAboutToShow(QMenu* menu);

protected:
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void OpenContextMenu(QPoint globalPosition);

    ContextMenu contextMenu_;
};
