/*
 * Takes the usable columns of the window, turns both ends into wavelengths with the calibration,
 * and widens the same columns by the spare for the guard.
 */
#include "analysis/usablerange.h"

#include "analysis/scale.h"
#include "analysis/trust.h"

#include <algorithm>

namespace trust {

UsableRange usableRange(const std::vector<double>& qcal, int colstart, int ncols, int sensorwidth,
                        bool oneD) {
    const ColumnRange c = usableColumns(colstart, ncols, sensorwidth, oneD);
    UsableRange r;
    const double a = scalex(qcal, c.lo);
    const double b = scalex(qcal, c.hi);
    // Sorted, so that wlLo is the smaller whichever way wavelength runs with the column.
    r.wlLo = std::min(a, b);
    r.wlHi = std::max(a, b);
    constexpr int spare = kUsableEdgeCols - kFitEdgeCols;
    r.guardLo = c.lo - spare;
    r.guardHi = c.hi + spare;
    return r;
}

} // namespace trust
