#pragma once

#include <QImage>
#include <QPixmap>
#include <QPushButton>

// The banner at the top of the terminal window: the logo bitmap drawn at
// 0, 0 at its own pixel size, clipped to the control, with exactly white
// pixels transparent. Clicking it does nothing.
class LogoButton : public QPushButton {
    Q_OBJECT
public:
    explicit LogoButton(QWidget* parent = nullptr);
    // Tests hand in their own bitmap.
    LogoButton(const QImage& bitmap, QWidget* parent);

    const QImage& bitmap() const { return bitmap_; }

    // The bitmap with pixels of the transparent colour made transparent; the
    // bitmap itself is left as it is.
    static QPixmap DrawTransparent(const QImage& bitmap, QRgb transparentColour);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage bitmap_;
    QPixmap banner_;
};
