// The calibration window: builds the calibration widget and its plot canvas
// and lays them out. A plain object; the widget is the top-level window.
#pragma once

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>

struct Wmv;
class Wavemeter;
class WlmLibrary;
class WmCalWidget;
class QWidget;

// Where the calibration window opens: its top-left corner at the top-right
// corner of the main window's frame, moved left and up as far as needed (but
// not past the screen's left and top edges) to keep a window of the given
// frame size on the screen's available area.
QPoint calWindowPosition(const QRect& mainFrame, const QSize& frame, const QRect& screen);

class WmCalWindow {
public:
    // mainwin: the main window, whose frame's top-right corner becomes the
    // widget's top-left corner (may be null).
    WmCalWindow(Wmv& wmv, Wavemeter& wm, WlmLibrary& wlm, QWidget* mainwin);

    QPointer<WmCalWidget> wid;
};
