// Time series: the pure maths behind the time-series window — the point
// store, which points the plot is handed, the value range when the axis is
// fixed, and the unit conversions of stored points and of new ones.
#pragma once

#include "analysis/units.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace timeseries {

// Points in arrival order; times in s since the first point (t0). Grows without
// limit until cleared.
class Store {
public:
    // Appends a point at wall-clock time t (s); the first point after
    // construction or clear() gets time 0.
    void add(double t, double value);
    void clear();
    double t0() const { return t0_; }
    const std::vector<double>& x() const { return x_; }
    const std::vector<double>& y() const { return y_; }
    std::vector<double>& y() { return y_; }
    std::size_t size() const { return x_.size(); }

private:
    double t0_ = -1.0;
    std::vector<double> x_;
    std::vector<double> y_;
};

// The part of the store the plot is handed.
struct View {
    std::size_t first = 0;  // index of the first point drawn (to the end)
    bool fixedSpan = false; // true: time range [tmin, tmax]; false: follow the data
    double tmin = 0.0;
    double tmax = 0.0;
};
// With the time axis fixed at span s (s): the last 20 + floor(s / spacing of
// the last two points) points and the range [last - s, last]. Fewer than two
// points, equal last times or the axis not fixed: everything, following the data.
View visiblePoints(const std::vector<double>& x, bool tfix, double span);

struct Range {
    double centre = 0.0;
    double half = 0.1;
};
// Default value range in unit: around the middle of the raw range
// (minlambda..maxlambda, nm) shown in unit, or around 0 in relative mode
// (the values are deviations), with a half-range of 0.1 nm in unit (0.1 in
// the nm units, about 0.05 THz or 1.6 cm-1 near 780 nm).
Range defaultRange(double minlambda, double maxlambda, const std::string& unit, bool relMode,
                   const AirState& air);
// Fixing the value axis: centre = mean, half-range = max - min. No points or a
// mean that is not a number: `fallback` (the default range).
Range fixRange(const std::vector<double>& y, const Range& fallback);

// Value of a new point in unit: v is a raw wavelength (relative mode off) or a
// raw deviation from relwavelength (relative mode on).
double pointValue(double v, bool relMode, double relwavelength, const std::string& unit,
                  const AirState& air);

// Factor that takes a deviation in oldunit to newunit, through the derivative
// at the raw wavelength lambda (nm units count as one).
double deviationFactor(const std::string& oldunit, const std::string& newunit, double lambda,
                       const AirState& air);

// Converts stored values and the range from oldunit to newunit in place.
void convertUnits(std::vector<double>& y, Range& range, const std::string& oldunit,
                  const std::string& newunit, bool relMode, double relwavelength,
                  const AirState& air);

// Width of the window: three fifths of the screen's available width, never
// less than the layout needs nor more than the screen holds. Where the room
// beside the main window is short of that but still holds the layout, the
// window narrows to it rather than cover the main window.
int windowWidth(int screenWidth, int needWidth, std::optional<int> roomBesideMain);

} // namespace timeseries
