// JSON texts of the web API that the MQTT reading does not cover. Pure.
#pragma once

#include "analysis/stability.h"
#include "analysis/units.h"

#include <cstdint>
#include <string>
#include <vector>

namespace web {

// {"unit": ..., "x": [...], "y": [...]}: the spectrum's axis converted from raw
// nm into unit ("nm vac", "nm air", "nm raw", "THz", "cm-1"), 10 significant
// digits; counts as plain numbers.
std::string spectrumJson(const std::vector<double>& rawNm, const std::vector<double>& counts,
                         const std::string& unit, const AirState& air);

// The unit a query's "unit" value names ("nm vac", "vac", "nm air", "air",
// "nm raw", "raw", "THz", "cm-1", in any letter case), or "" when unknown.
std::string unitFromQuery(const std::string& value);

// {"minutes": ..., "readings": ..., "tau0_s": ..., "unit": "fractional",
//  "runs": ..., "rows": [{"tau_s", "terms", "adev", "oadev", "mdev"}...]}
struct StabilityResult {
    int minutes = 0;
    std::size_t readings = 0;
    double tau0 = 0.0;
    std::size_t runs = 0;
    std::vector<stability::TauPoint> table;
};
std::string stabilityJson(const StabilityResult& r);

// {"rate_hz": ..., "age_s": ... | null, "measurements": ...}: what the page
// shows beside the reading; now is wall-clock seconds.
std::string statusJson(double rateHz, double readingTime, std::uint64_t measurements, double now);

} // namespace web
