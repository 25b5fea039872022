// The Allan view's numbers: the time series' points turned into fractional
// frequency (or pm / MHz) on an even time grid, and the overlapping Allan
// deviation at octave averaging times with its one-sigma
// interval, the standard deviation and the linear drift rate. Pure C++.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace timeseries {

enum class AllanScale {
    Fractional, // fractional frequency, dimensionless
    Absolute,   // pm for wavelength units, MHz for frequency and wavenumber units
};

// What the analysis is handed: the store's times (s) and values in unit. In
// relative mode the values are deviations from `reference`, the relative
// wavelength expressed in unit.
struct AllanInput {
    std::vector<double> t;
    std::vector<double> v;
    double t0 = 0.0; // clock time (s since the epoch) of t = 0
    std::string unit;
    bool relMode = false;
    double reference = 0.0;
    AllanScale scale = AllanScale::Fractional;
};

struct AllanPoint {
    double tau = 0.0;   // s
    std::size_t n = 0;  // terms of the overlapping Allan variance
    double sigma = 0.0; // overlapping Allan deviation
    double lo = 0.0;    // one-sigma (68.3 %) interval
    double hi = 0.0;
};

struct AllanResult {
    std::vector<AllanPoint> points; // increasing tau; empty when too few readings
    std::optional<double> stdev;    // standard deviation, same scale as sigma
    std::optional<double> drift;    // linear drift per second over all readings, same scale
    std::size_t used = 0;           // readings analysed
    std::size_t runs = 0;           // runs of grid slots (split only by long pauses)
    std::size_t empty = 0;          // empty slots inside the runs (short pauses)
    double tau0 = 0.0;              // s, the grid spacing
    std::string scaleUnit;          // "" (fractional), "pm" or "MHz"
};

// Points whose value is not a number (or not a positive wavelength or
// frequency) and points whose time does not advance past the last kept one
// (a repeated reading) are left out. The rest are averaged into the slots of
// an even time grid (stability::gridSpacing, stability::onGrid); a short pause
// leaves empty slots inside a run, which the deviations bridge (stability.h),
// and only a pause of more than stability::kMaxBridgedSlots slots splits the
// runs. Times are taken
// to the whole millisecond of the clock, as the record file holds them, so
// vekwave-stats on the record of the same readings gives the same numbers.
AllanResult allanOf(const AllanInput& in);

// The white-frequency-noise guide through the first point: sigma(tau) =
// sigma1 * sqrt(tau1 / tau), at tau.
double whiteGuide(const AllanPoint& first, double tau);

} // namespace timeseries
