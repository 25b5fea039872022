/*
 * Chooses the exposure for the next reference measurement from the last fit, first as a ratio to
 * the main exposure, then as a shutter width.
 */
#include "measure/reference_logic.h"

#include "analysis/sensor_timing.h"

#include <algorithm>
#include <cmath>

namespace reference {

double exposureRatio(double ref_ratio, double ref_height, double ref_bgnd, int maxy,
                     bool saturated) {
    const double lower = saturated ? 0.1 : 3.0;
    if (ref_height <= 0) return lower;
    const double f = ref_height / (maxy - ref_bgnd);
    if (f >= 0.4 && f <= 0.8) return ref_ratio;
    double r = ref_ratio * 0.8 * (maxy - ref_bgnd) / ref_height;
    // Whole steps only: a spot filling 0.3 of the range asks for 0.8 / 0.3 = 2.67, cut to 2, so a
    // ratio of 5 becomes 10.
    r = std::min(std::trunc(r / ref_ratio), 3.0) * ref_ratio;
    r = std::min(r, 25.0);
    if (!std::isfinite(r)) r = lower;
    return std::max(r, lower);
}

double shutterWidth(double ratio, double shutter_ms, int fitwidth, int sw2dmax) {
    const double sw = ratio * static_cast<double>(tms_to_sw(shutter_ms, fitwidth));
    return std::max(std::min(sw, static_cast<double>(sw2dmax)), 1.0);
}

} // namespace reference
