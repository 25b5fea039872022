#include "measure/plotzoom.h"

#include <algorithm>
#include <cmath>

int zoomHalfWidth(int zoom) {
    return 175 - 5 * zoom;
}

ZoomWindow zoomCentre(const std::vector<double>& y, int colstart, int dx, int ncolsDefault) {
    int a = colstart;
    if (!y.empty()) a += static_cast<int>(std::max_element(y.begin(), y.end()) - y.begin());
    a = std::min(std::max(a, dx), ncolsDefault - dx);
    int start = a - dx;
    start -= ((start % 4) + 4) % 4; // down to a multiple of 4, also below 0
    return ZoomWindow{start, 2 * dx};
}

bool zoomShouldMove(int newStart, int zoomstart, int dx) {
    return std::abs(newStart - zoomstart) > 0.75 * dx;
}

std::vector<double> logIntensity(const std::vector<double>& y) {
    std::vector<double> out(y.size());
    if (y.empty()) return out;
    const double lo = *std::min_element(y.begin(), y.end());
    for (std::size_t i = 0; i < y.size(); ++i)
        out[i] = -40.0 + 10.0 * std::log10(y[i] - lo + 5.0);
    return out;
}

ZoomTicks zoomTicks(double lo, double hi) {
    const double c = 0.5 * (lo + hi);
    const double h = 0.5 * (hi - lo);
    ZoomTicks t;
    // The end ticks sit exactly on the range limits: c - h and c + h can land
    // just outside [lo, hi] in floating point, and a tick outside the range
    // is not drawn.
    t.pos[0] = lo;
    t.pos[1] = c;
    t.pos[2] = hi;
    t.label[0] = -h;
    t.label[1] = c;
    t.label[2] = h;
    return t;
}

ZoomStep zoom10Clicked(int zoom) {
    if (zoom == 25) return ZoomStep{true, 10, false};
    if (zoom == 10) return ZoomStep{true, 0, true};
    return ZoomStep{false, 10, false};
}

ZoomStep zoom25Clicked(int zoom) {
    if (zoom == 25) return ZoomStep{true, 0, true};
    return ZoomStep{false, 25, false};
}
