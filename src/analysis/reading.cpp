/*
 * Puts the raw wavelength and picometre widths of a Reading into a caller's unit, and gives the
 * words and age limit that go with it. The three width functions share widthOf, which needs the
 * wavelength as well as the width, so a missing wavelength leaves no width either.
 */
#include "analysis/reading.h"

#include <algorithm>

namespace {

std::optional<double> widthOf(const Reading& r, const std::optional<double>& pm, Unit u) {
    if (!r.good() || !r.rawNm || !pm) return std::nullopt;
    return widthIn(u, *r.rawNm, *pm, r.air);
}

} // namespace

std::optional<double> valueIn(const Reading& r, Unit u) {
    if (!r.good() || !r.rawNm) return std::nullopt;
    return valueIn(u, *r.rawNm, r.air);
}

std::optional<double> lineWidthIn(const Reading& r, Unit u) {
    return widthOf(r, r.lineWidthPm, u);
}

std::optional<double> laserWidthIn(const Reading& r, Unit u) {
    return widthOf(r, r.laserWidthPm, u);
}

std::optional<double> uncertaintyIn(const Reading& r, Unit u) {
    return widthOf(r, r.uncertaintyPm, u);
}

std::string notGoodWords(const Reading& r) {
    if (r.reason != ReadingReason::sensor_fault) return reasonWords(r.reason);
    std::string s;
    if (r.temperatureFault) s = "temperature";
    if (r.pressureFault) s += s.empty() ? "pressure" : " and pressure";
    return s.empty() ? reasonWords(r.reason) : s + " sensor fault";
}

double freshLimit(double displayIntervalS, double exposureMs) {
    // A negative exposure counts as 0. With 2000 ms and a 0.5 s interval the step is 2.05 s and
    // the limit 3.05 s.
    const double step = std::max(exposureMs, 0.0) / 1000.0 + kTransferS;
    return std::max(std::max(displayIntervalS, 0.0), step) + kFreshGraceS;
}
