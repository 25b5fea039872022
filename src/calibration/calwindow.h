// The calibration window: builds the calibration widget and its plot canvas
// and lays them out. A plain object; the widget is the top-level window.
#pragma once

#include <QPointer>

struct Wmv;
class Wavemeter;
class WlmLibrary;
class WmCalWidget;
class QWidget;

class WmCalWindow {
public:
    // mainwin: the main window, whose frame's top-right corner becomes the
    // widget's top-left corner (may be null).
    WmCalWindow(Wmv& wmv, Wavemeter& wm, WlmLibrary& wlm, QWidget* mainwin);

    QPointer<WmCalWidget> wid;
};
