// JSON texts of the web API that the MQTT reading does not cover. Pure.
#pragma once

#include "analysis/recordingstate.h"
#include "analysis/stability.h"
#include "analysis/units.h"
#include "analysis/unittable.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace web {

// {"unit": ..., "x": [...], "y": [...]}: the spectrum's axis converted from raw
// nm into unit, 10 significant digits, the unit named by its token ("nm_vac",
// "nm_air", "nm_raw", "THz", "cm-1"); counts as plain numbers. With a usable
// range (raw nm, lo < hi) also "usable": its two ends in unit, smaller first,
// 10 significant digits.
std::string spectrumJson(const std::vector<double>& rawNm, const std::vector<double>& counts,
                         Unit unit, const AirState& air, double usableLo = 0.0,
                         double usableHi = 0.0);

// The unit a query's "unit" value names, read by the units table's parser
// (parseUnit: token, label or spelling, any letter case); nm vac when the
// value is empty or absent, none when it names no unit.
std::optional<Unit> unitFromQuery(const std::string& value);
// The answer to a query naming no unit: the value and the units' choices
// (unitChoices()), one line.
std::string unknownUnitText(const std::string& value);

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

// {"rate_hz": ..., "age_s": ... | null, "measurements": ...,
//  "recording": true | false | null, "record_lines_not_written": ...}: what the
// page shows beside the reading; now is wall-clock seconds. recording is null
// (and the count 0) when no record file is asked for.
std::string statusJson(double rateHz, double readingTime, std::uint64_t measurements, double now,
                       const std::optional<RecordingState>& recording = std::nullopt);

} // namespace web
