#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

// Where a window that works beside another opens: next to it, not over it.
namespace WindowPlacement {

// The top left corner for a window frame of size beside the anchor's frame,
// within the screen's available area: on the right when it has room, else on
// the left, its top level with the anchor's. When neither side has room, on
// the side with more, moved in as far as it must to be on the screen whole.
QPoint Beside(const QRect& anchor, const QSize& size, const QRect& available);

// Moves window, not shown yet, beside anchor on anchor's screen.
void PlaceBeside(QWidget& window, const QWidget& anchor);

}  // namespace WindowPlacement
