// Automatic exposure: the next exposure from the latest spectrum.
#pragma once

#include <optional>
#include <vector>

struct AutoExposureInput {
    double shutter = 1.0;      // current exposure, ms
    double maxshutter = 400.0; // exposure limit, ms (a quarter of it caps increases)
    long sw = 13;              // current shutter width, row times
    int ncols = 2591;          // width argument of the row time
    double maxy = 4096.0;      // full scale F
};

// The exposure to set, already reduced to two significant digits, or none when
// the exposure is right or the change would be 10 % of the width or less.
// Rules: 0.4 F < max < 0.85 F is right; samples above 0.85 F within ten of the
// first maximum scale by 0.7 (1-4 of them) or 0.1 (5 or more), never below
// 0.01 ms; then x1.2 below 0.7 F, x2 below 0.35 F, x4 below 0.09 F, each capped
// at maxshutter / 4.
std::optional<double> autoExposureStep(const std::vector<double>& y, const AutoExposureInput& in);

// The value that "%.1e" of v reads back as (two significant digits).
double twoSignificant(double v);
