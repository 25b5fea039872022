#pragma once

// The focus picture (the status strip's Focus button): a live 8-bit picture
// of the sensor around the laser spot, or with Alt around the reference spot,
// or with Ctrl a strip as wide as the sensor. The measurement cycle refreshes
// it after each spectrum (updateFocus) and may move the row towards the
// spot. A left click centres the row on a spot at or beside the clicked
// picture row; a right click stores the present row in the instrument as its
// default row. Nothing here ever follows noise: a click that finds no spot
// leaves the row alone, the picture stays at the last column where the row
// held a line, and tracking moves only towards a spot.

#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtWidgets/QLabel>
#include <functional>

#include "mainwindow/toolrules.h"

struct ToolContext;
class QPushButton;
class QSpinBox;

class WmFocusWindow : public QLabel {
    Q_OBJECT
public:
    explicit WmFocusWindow(std::function<void(Qt::MouseButton, int)> onPress);
    void showPicture(const QImage& picture);

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<void(Qt::MouseButton, int)> onPress_;
};

class WmFocus {
public:
    // button and rowBox are the status strip's Focus button and row box (may
    // be null in tests); changeRow applies a row as the row box does.
    WmFocus(ToolContext& ctx, QPushButton* button, QSpinBox* rowBox,
            std::function<void(int)> changeRow);
    ~WmFocus();

    // The button: switches the picture on (Ctrl: strip, Alt: reference spot)
    // or off.
    void focusImage(Qt::KeyboardModifiers modifiers);
    // The cycle's refresh; false when the picture could not be read.
    bool updateFocus();
    // Mouse press on the picture at picture row y (from the top).
    void focusGetmouse(Qt::MouseButton button, int y);

    int fsizex() const { return fsizex_; }
    int fsizey() const { return fsizey_; }
    WmFocusWindow* window() const { return window_; }

private:
    void switchOff();
    void showRowBox(int row);
    void applyRow(int row);
    // Keeps the picture shown (centred on sensor row `row`) for the clicks.
    void keepPicture(const QImage& picture, int row);

    ToolContext& ctx_;
    QPushButton* button_;
    QSpinBox* rowBox_;
    std::function<void(int)> changeRow_;
    QPointer<WmFocusWindow> window_;
    int fsizex_ = 160;
    int fsizey_ = 160;
    GreyPicture picture_; // the picture shown
    int pictureRow_ = 0;  // the sensor row it is centred on
    int lastGoodX_ = -1;  // the picture's column when the row last held a line
};
