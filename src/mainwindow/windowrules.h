#pragma once

// Small rules of the main window, kept free of widgets so they can be tested
// on their own: the camera gain presets, the debug switch, the plot size
// limits and where the capture windows go.

#include <QtCore/QPoint>
#include <QtCore/QRect>
#include <QtCore/QString>

// Camera gain presets of the Camera menu, index 0 to 4 ("x1" ... "x16").
constexpr int kGainCount = 5;

struct GainPair {
    int m = 0;
    int g = 8;
};

// The (m, g) pair sent with "cam,gain,0,m,g" for a preset; an index outside
// 0..4 gives the x1 pair.
GainPair gainPair(int index);
// Menu text of a preset ("x1", "x2", "x4", "x8", "x16").
QString gainMenuText(int index);

// The detailed-recording debug switch: 1 minus the lowest bit, so 0 -> 1,
// 1 -> 0 and every other bit is cleared (3 -> 0).
int debugToggle(int debug);

// Plot figure size in inches; never smaller than 6 x 4.
struct FigSize {
    double width = 6.0;
    double height = 4.0;
};
FigSize limitFigSize(double width, double height);

// Capture windows: the first geometry (from the main window's frame size W x H)
// and the place they then move to, from the main window's frame rectangle.
QRect captureWindowInitialGeometry(const QRect& mainFrame);
QPoint captureWindowPosition(const QRect& mainFrame, bool errorWindow);

// Where a capture window opens: the size above, no larger than the screen
// (its available area), fully on that screen; beside the main window where
// it fits (Console left, Error log off the lower right corner, then the other
// sides), otherwise where it covers least of the main window.
QRect captureWindowOnScreen(const QRect& mainFrame, const QRect& screen, bool errorWindow);

// Main window title for a program version.
QString mainWindowTitle(const QString& version);
