/*
 * Works out peak, saturation, fit and row decisions purely from the arguments, so calls may come
 * in any order.
 */
#include "measure/peak_logic.h"

#include <algorithm>
#include <cmath>

namespace peak {

std::optional<SpectrumMax> maxWithoutEnds(const std::vector<double>& y, int edge) {
    const int n = static_cast<int>(y.size());
    const int lo = std::max(edge, 0);
    const int hi = n - std::max(edge, 0);
    if (hi <= lo) return std::nullopt;
    SpectrumMax m{y[static_cast<std::size_t>(lo)], lo};
    for (int i = lo + 1; i < hi; ++i) {
        // The strict comparison keeps the first of equal maxima, so a flat top reports its left
        // edge.
        if (y[static_cast<std::size_t>(i)] > m.value) {
            m.value = y[static_cast<std::size_t>(i)];
            m.index = i;
        }
    }
    return m;
}

bool isSaturated(double maxval, int maxy) {
    return maxval >= maxy - 1;
}

bool acceptSpotFit(const std::vector<double>& coeff, double varx0, int maxy, int h, int hy) {
    if (coeff.size() < 6) return false;
    const double a = coeff[0];
    const double x0 = coeff[1];
    const double y0 = coeff[2];
    const double sx = std::fabs(coeff[3]);
    const double sy = std::fabs(coeff[4]);
    const double b = coeff[5];
    const double se = std::sqrt(std::fabs(varx0));
    // The order tests below would let a background of minus infinity through, so finiteness is
    // checked first.
    for (double v : {a, x0, y0, sx, sy, b, se})
        if (!std::isfinite(v)) return false;
    // With h = 10 the pixel centres run from -10 to 9, so x0 must lie strictly between -10.5 and
    // 9.5.
    const bool onPatch = x0 > -h - 0.5 && x0 < h - 0.5 && y0 > -hy - 0.5 && y0 < hy - 0.5;
    const bool widths = sx > 0 && sx < 2 * h && sy > 0 && sy < 2 * hy;
    return a > 0 && a < 1.1 * maxy && a > b && onPatch && widths && se < h;
}

std::optional<int> rowStepTowards(int row, double spotrow, int fitheight) {
    const double d = std::fabs(row - spotrow);
    // A step taken just beyond 0.55 leaves the spot about 0.45 away, so the row does not flip
    // back. The negated test also makes a NaN spotrow stay put.
    if (!(d > 0.55 && d < fitheight / 2)) return std::nullopt;
    return row > spotrow ? row - 1 : row + 1;
}

int clampRow(int n, int fitheight, int sensorheight) {
    return std::clamp(n, fitheight / 2, sensorheight - fitheight / 2);
}

double pmPerPixel(const std::vector<double>& qcal) {
    return qcal.size() > 1 ? std::fabs(qcal[1]) * 1000.0 : 0.0;
}

} // namespace peak
