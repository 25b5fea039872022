// Zoom-window arithmetic of the spectrum plot and the logarithmic intensity
// scale. Pure functions: no widgets, no state record.
#pragma once

#include <vector>

// A window of sensor columns: first column and width.
struct ZoomWindow {
    int start = 0;
    int ncols = 0;
    bool operator==(const ZoomWindow& o) const { return start == o.start && ncols == o.ncols; }
};

// Half-width of the zoom window for a zoom factor: 175 - 5 * zoom
// (125 columns at 10x, 50 at 25x).
int zoomHalfWidth(int zoom);

// Window of half-width dx around the line: the line's column is colstart plus
// the position of the first maximum of y, limited to dx ... ncolsDefault - dx;
// the window starts dx columns before it, lowered to a multiple of 4, and is
// 2 dx wide. An empty y puts the line at colstart.
ZoomWindow zoomCentre(const std::vector<double>& y, int colstart, int dx, int ncolsDefault);

// Whether the window follows the line: only when its start would move by more
// than three quarters of the half-width (93.75 columns at 10x, 37.5 at 25x).
bool zoomShouldMove(int newStart, int zoomstart, int dx);

// Logarithmic plot value of each intensity: -40 + 10 log10(y - min(y) + 5).
std::vector<double> logIntensity(const std::vector<double>& y);

// Ticks of a zoomed x axis: centre c and half-range h of [lo, hi]; ticks at
// lo, c, hi (the end ticks exactly on the limits) labelled "-h", "c", "+h"
// with two decimals.
struct ZoomTicks {
    double pos[3] = {0, 0, 0};
    double label[3] = {0, 0, 0};
};
ZoomTicks zoomTicks(double lo, double hi);

// What a click on a zoom box does, in order: first unzoom (a full spectrum is
// read), then zoom to the new factor (0: stay unzoomed).
struct ZoomStep {
    bool unzoomFirst = false;
    int newZoom = 0;
    bool untick = false; // the clicked box ends unticked
};
// The "10x" box clicked at the current zoom factor.
ZoomStep zoom10Clicked(int zoom);
// The "25x" box clicked at the current zoom factor.
ZoomStep zoom25Clicked(int zoom);
