/*
 * Converts exposures to whole row times, rounding down but to at least one row, and back.
 */
#include "analysis/sensor_timing.h"

#include <algorithm>
#include <cmath>

double trow(int w) {
    // Up to w = 72 the minimum of 486 holds, giving 0.02025 ms.
    return 2.0 * std::max(w / 2.0 + 450.0, 486.0) / kPixelClocksPerMs;
}

long tms_to_sw(double tms, int w) {
    const double n = std::floor((tms + kExposureOffsetMs) / trow(w));
    if (!(n >= 1.0)) // also catches NaN
        return 1;
    if (n > 1e15) return static_cast<long>(1e15);
    return static_cast<long>(n);
}

double sw_to_tms(long sw, int w) {
    return static_cast<double>(sw) * trow(w) - kExposureOffsetMs;
}

long limitShutterWidth(long sw, int w, double maxshutter) {
    if (sw_to_tms(sw, w) > maxshutter) return tms_to_sw(maxshutter, w);
    return sw;
}
