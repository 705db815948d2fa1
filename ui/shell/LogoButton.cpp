#include "ui/shell/LogoButton.h"

#include <QPainter>

namespace {

constexpr QRgb White = 0xFFFFFFu;

}  // namespace

LogoButton::LogoButton(QWidget* parent) : LogoButton(QImage(QStringLiteral(":/bitmap136.bmp")), parent) {}

LogoButton::LogoButton(const QImage& bitmap, QWidget* parent)
    : QPushButton(parent), bitmap_(bitmap), banner_(DrawTransparent(bitmap, White)) {
    setFlat(true);
    setAutoDefault(false);
    setDefault(false);
    // The banner shows no text a screen reader could read.
    setAccessibleName(tr("About Wirelark"));
}

QPixmap LogoButton::DrawTransparent(const QImage& bitmap, QRgb transparentColour) {
    if (bitmap.isNull()) {
        return {};
    }
    QImage masked = bitmap.convertToFormat(QImage::Format_ARGB32);
    const QRgb key = transparentColour & 0xFFFFFFu;
    for (int y = 0; y < masked.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(masked.scanLine(y));
        for (int x = 0; x < masked.width(); ++x) {
            if ((line[x] & 0xFFFFFFu) == key) {
                line[x] = 0;
            }
        }
    }
    return QPixmap::fromImage(masked);
}

void LogoButton::paintEvent(QPaintEvent*) {
    // The default button painting never runs, so the banner looks the same
    // pressed, released and focused.
    QPainter painter(this);
    painter.setClipRect(rect());
    painter.drawPixmap(0, 0, banner_);
}
