// Readings made ready for the stability statistics: stretches of timed
// readings averaged into the slots of an even time grid (short pauses stay in
// the run as empty slots, long ones split it), or plain numbers at a fixed interval, then turned
// into fractional frequency or an absolute deviation. The time-series window's Allan view and
// vekwave-stats both go through here, so a series is analysed the same way in
// either. Pure.
#pragma once

#include "analysis/fractional.h"
#include "analysis/stability.h"

#include <optional>
#include <string>
#include <vector>

namespace stability {

struct SeriesInput {
    std::vector<double> t;           // s, not decreasing within a stretch
    std::vector<double> v;           // readings in their unit
    std::vector<std::size_t> breaks; // indices where a new stretch begins
    bool timed = true;               // false: plain numbers, one per tau0
    std::optional<double> tau0;      // slot width (timed) or interval (plain);
                                     // default gridSpacing(t), or 1 s
    Quantity quantity = Quantity::Unknown;
    bool absolute = false; // pm or MHz instead of fractional frequency
};

struct GridSeries {
    double tau0 = 0.0;     // s; 0 when the times give no spacing
    std::vector<double> t; // slot times
    // Fractional frequency deviations from the mean frequency; with
    // `absolute`, pm for wavelengths (a rising wavelength is positive) and MHz
    // for frequencies and wavenumbers; readings minus their mean for an
    // unknown unit. Not a number for an empty slot.
    std::vector<double> y;
    std::vector<Run> runs;
    std::string unit; // "pm", "MHz", or "" (fractional or the readings' own)
};

GridSeries gridSeries(const SeriesInput& in);

} // namespace stability
