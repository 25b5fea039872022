// The usable range: where a line is read correctly, as one computation for
// the rule that refuses readings outside it (out_of_range), the range printed
// at start-up and the range the web page shows. Pure.
#pragma once

#include <vector>

namespace trust {

// The fits' own limit: a line's measured centre at least this many columns
// from either end of the sensor (and, in 1-D, of the read-out window). The
// 1-D fit reads a line correctly from 16 columns in (orvemu, 40 steps over
// the last 40 columns at each end), the 2-D fit from 8 at the left end and 12
// at the right.
constexpr int kFitEdgeCols = 16;

struct UsableRange {
    // Raw wavelengths (nm, lo < hi) a reading must lie within: the
    // wavelengths of the usable columns (trust::usableColumns, kUsableEdgeCols
    // in), fixed by the calibration. This is the range that is printed and
    // shown, and the rule compares the corrected reading with it, so that the
    // flag changes where the printed limit says.
    double wlLo = 0.0, wlHi = 0.0;
    // Absolute sensor columns the measured (uncorrected) centre must stay
    // within, kFitEdgeCols from the ends: a guard for the fits, wider than the
    // usable columns by kUsableEdgeCols - kFitEdgeCols (4 columns, 35 pm), so
    // that the reference and temperature corrections (a knock moves the line
    // a column, a 1 K step 0.8) never bring it inside the printed range.
    double guardLo = 0.0, guardHi = 0.0;
};

// The usable range of a read-out window [colstart, colstart + ncols] on a
// sensor of sensorwidth columns (oneD: the window's ends count too) under the
// calibration qcal.
UsableRange usableRange(const std::vector<double>& qcal, int colstart, int ncols, int sensorwidth,
                        bool oneD);

} // namespace trust
