#pragma once

#include <QRect>
#include <QScrollBar>

#include <optional>

// The history pane's scroll bar: it is painted again only when what it shows
// changes. While text keeps coming the pane's range grows at every update,
// but once the text is long the slider keeps its size and its place at the
// end to the pixel; painting it again would cost the event loop the style's
// whole drawing of the bar (the raster engine hands its tall fills to other
// threads and waits for them) for nothing, ten times a second.
class HistoryScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit HistoryScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // What a change of range, page or value can change of the drawing: the
    // slider's place and size, and the arrows, which a style may draw as
    // disabled at either end.
    struct Look {
        QRect slider;
        bool atMinimum = false;
        bool atMaximum = false;

        bool operator==(const Look&) const = default;
    };

    Look CurrentLook() const;
    // Asks for a paint when the bar looks otherwise than it was painted.
    void PaintIfChanged();

    // What was painted last.
    std::optional<Look> painted_;
    bool checkPending_ = false;
};
