#pragma once

// The instrument's front-panel display (Device > LCD screen): its 128 x 64
// picture shown twice its size in a small window of its own. A right click
// closes it; any other click saves the picture (at its own size) under a name
// the user confirms, proposed from the data folder and the time.

#include <QtGui/QImage>
#include <QtWidgets/QLabel>

struct ToolContext;

class WmLcdWindow : public QLabel {
    Q_OBJECT
public:
    WmLcdWindow(ToolContext& ctx, const QImage& display);

    const QImage& picture() const { return picture_; }
    void lcdGetmouse(Qt::MouseButton button);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    ToolContext& ctx_;
    QImage picture_;
};

// Reads the display and opens its window; a failed read prints why and opens
// nothing. Returns the window (or null).
WmLcdWindow* lcd_screen(ToolContext& ctx);
