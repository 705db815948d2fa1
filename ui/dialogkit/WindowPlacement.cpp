#include "ui/dialogkit/WindowPlacement.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace WindowPlacement {

QPoint Beside(const QRect& anchor, const QSize& size, const QRect& available) {
    const int onRight = anchor.right() + 1;
    const int onLeft = anchor.left() - size.width();
    const int rightRoom = available.right() - anchor.right();
    const int leftRoom = anchor.left() - available.left();
    int x = 0;
    if (size.width() <= rightRoom) {
        x = onRight;
    } else if (size.width() <= leftRoom) {
        x = onLeft;
    } else if (rightRoom >= leftRoom) {
        x = available.right() + 1 - size.width();
    } else {
        x = available.left();
    }
    // A window wider than the screen keeps its left edge, and its title
    // bar, in sight.
    x = std::max(std::min(x, available.right() + 1 - size.width()), available.left());
    const int y = std::max(std::min(anchor.top(), available.bottom() + 1 - size.height()), available.top());
    return {x, y};
}

void PlaceBeside(QWidget& window, const QWidget& anchor) {
    const QScreen* screen = anchor.screen();
    if (screen == nullptr) {
        return;
    }
    // The window has no frame before it is shown: it will get the one the
    // anchor has.
    const QSize frame = anchor.frameGeometry().size() - anchor.geometry().size();
    window.move(Beside(anchor.frameGeometry(), window.size() + frame, screen->availableGeometry()));
}

}  // namespace WindowPlacement
