// A label that ignores its size hints and fits its font to its height: on
// every resize the pixel size becomes 0.8 x the height, scaled down when the
// text "XXX.XXXXX" would not fit the width.
#pragma once

#include <QLabel>

// Font pixel size for a label of the given size, given the width of the
// sample text "XXX.XXXXX" at that pixel size (measure(px)).
template <typename Measure> int stretchedPixelSize(int width, int height, Measure measure) {
    int px = static_cast<int>(0.8 * height);
    if (px < 1) return 1;
    const int tw = measure(px);
    if (tw > width && tw > 0) px = static_cast<int>(px * (static_cast<double>(width) / tw));
    return px < 1 ? 1 : px;
}

class StretchedLabel : public QLabel {
    Q_OBJECT
public:
    explicit StretchedLabel(QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
};

// A label that reports clicks (the width field).
class ClickLabel : public QLabel {
    Q_OBJECT
public:
    explicit ClickLabel(QWidget* parent = nullptr) : QLabel(parent) {}

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};
