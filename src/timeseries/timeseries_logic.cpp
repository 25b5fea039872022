/*
 * Does the arithmetic behind a plot of values over time, without touching a widget. The store
 * keeps times relative to its first point, and the free functions choose the slice and the axis
 * ranges to draw. Absolute values take the full unit conversions; deviations going between nm, THz
 * and wavenumbers take difference functions or a derivative instead.
 */
#include "timeseries/timeseries_logic.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace timeseries {

void Store::add(double t, double value) {
    // A negative t0_ stands for an empty store: a first point at 100.0 sets it, and one at 100.5
    // is then stored as 0.5.
    if (t0_ < 0.0) t0_ = t;
    x_.push_back(t - t0_);
    y_.push_back(value);
}

void Store::clear() {
    t0_ = -1.0;
    x_.clear();
    y_.clear();
}

View visiblePoints(const std::vector<double>& x, bool tfix, double span) {
    View v;
    const std::size_t n = x.size();
    if (!tfix || n < 2) return v;
    const double last = x[n - 1];
    const double step = last - x[n - 2];
    // The negated comparisons also catch NaN, and a step of zero never reaches the division.
    if (!(step > 0.0) || !(span >= 0.0)) return v;
    // A span of 2 s at a spacing of 0.5 s wants 24 points, so 100 points start at index 76.
    // Comparing as doubles first keeps a huge quotient out of the integer cast.
    const double want = 20.0 + std::floor(span / step);
    if (want < static_cast<double>(n)) v.first = n - static_cast<std::size_t>(want);
    v.fixedSpan = true;
    v.tmin = last - span;
    v.tmax = last;
    return v;
}

Range fixRange(const std::vector<double>& y, const Range& fallback) {
    if (y.empty()) return fallback;
    const double mean = std::accumulate(y.begin(), y.end(), 0.0) / static_cast<double>(y.size());
    if (std::isnan(mean)) return fallback;
    const auto [lo, hi] = std::minmax_element(y.begin(), y.end());
    // The mean lies between the extremes, so adding their full distance on both sides covers the
    // points: 1, 2 and 6 give 3 +/- 5.
    return Range{mean, *hi - *lo};
}

namespace {
bool isNm(const std::string& unit) {
    return !unit.empty() && unit[0] == 'n';
}
bool isTHz(const std::string& unit) {
    return unit == kUnitTHz;
}
} // namespace

Range defaultRange(double minlambda, double maxlambda, const std::string& unit, bool relMode,
                   const AirState& air) {
    const double mid = (minlambda + maxlambda) / 2.0;
    const double half = 0.1 * std::fabs(deviationFactor(kUnitRaw, unit, mid, air));
    return Range{relMode ? 0.0 : RawToUnits(mid, unit, air), half};
}

double pointValue(double v, bool relMode, double relwavelength, const std::string& unit,
                  const AirState& air) {
    if (!relMode || isNm(unit)) return RawToUnits(v, unit, air);
    if (isTHz(unit)) return dRawTodTHz(relwavelength, v, air);
    if (isWavenumberUnit(unit)) return dRawTodNum(relwavelength, v, air);
    return v;
}

double deviationFactor(const std::string& oldunit, const std::string& newunit, double lambda,
                       const AirState& air) {
    const double nu = RawToTHz(lambda, air);
    const double k = RawToNum(lambda, air);
    double toNm = 1.0;
    if (isTHz(oldunit))
        toNm = -lambda / nu;
    else if (isWavenumberUnit(oldunit))
        toNm = -lambda / k;
    // Frequency goes as one over wavelength, so the slope is -nu / lambda: near 780 nm (384 THz),
    // +1 nm is about -0.49 THz.
    double fromNm = 1.0;
    if (isTHz(newunit))
        fromNm = -nu / lambda;
    else if (isWavenumberUnit(newunit))
        fromNm = -k / lambda;
    return toNm * fromNm;
}

void convertUnits(std::vector<double>& y, Range& range, const std::string& oldunit,
                  const std::string& newunit, bool relMode, double relwavelength,
                  const AirState& air) {
    if (oldunit == newunit) return;
    if (!relMode || (isNm(oldunit) && isNm(newunit))) {
        for (double& v : y)
            v = UnitsToUnits(v, oldunit, newunit, air);
    } else {
        const double f = deviationFactor(oldunit, newunit, relwavelength, air);
        for (double& v : y)
            v *= f;
    }
    if (!relMode) {
        // The upper edge is converted before centre is overwritten; it can land below the new
        // centre, hence fabs.
        const double e = UnitsToUnits(range.centre + range.half, oldunit, newunit, air);
        range.centre = UnitsToUnits(range.centre, oldunit, newunit, air);
        range.half = std::fabs(e - range.centre);
    } else {
        const double f = deviationFactor(oldunit, newunit, relwavelength, air);
        range.centre *= f;
        range.half *= std::fabs(f);
    }
}

int windowWidth(int screenWidth, int needWidth, std::optional<int> roomBesideMain) {
    // On a screen 1920 wide w is 1152. With a need of 700, a room of 720 gives 720, while a room
    // of 600 leaves 1152.
    const int w = std::min(screenWidth, std::max(needWidth, screenWidth * 3 / 5));
    if (roomBesideMain && *roomBesideMain < w && *roomBesideMain >= needWidth)
        return *roomBesideMain;
    return w;
}

} // namespace timeseries
