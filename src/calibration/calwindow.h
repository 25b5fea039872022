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
    // mainwin: the main window (may be null); the widget opens beside it where
    // it fits, wholly on its screen (placeBesideMain).
    WmCalWindow(Wmv& wmv, Wavemeter& wm, WlmLibrary& wlm, QWidget* mainwin);

    QPointer<WmCalWidget> wid;
};
