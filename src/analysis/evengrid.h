// Readings taken at uneven times (a software-timed measurement loop, a record
// file) put on an even time grid for the stability statistics: each slot of
// width tau0 holds the mean of the readings that fall in it. A short pause (up
// to kMaxBridgedSlots empty slots, as a loaded computer leaves) stays inside
// the run as empty slots, which the statistics leave out of their terms; a
// longer one ends the run. A long pause is where acquisition was stopped, the
// laser went away or the link was re-made: the readings after it need not
// continue those before, so they are never compared with them, and the grid
// holds readings rather than the wall-clock span.
#pragma once

#include "analysis/stability.h"

#include <vector>

namespace stability {

// The longest stretch of empty slots kept inside a run.
constexpr long long kMaxBridgedSlots = 10;

struct Gridded {
    std::vector<double> t; // slot times: first time + k * tau0
    std::vector<double> y; // mean reading of each slot; not a number when empty
    std::vector<Run> runs; // slots joined by at most kMaxBridgedSlots empty ones
};

// Slot of a reading: the nearest grid time, counted from t's first element,
// so readings evenly spaced at tau0 take one slot each. t must not decrease;
// tau0 > 0.
Gridded onGrid(const std::vector<double>& t, const std::vector<double>& y, double tau0);

// Grid spacing for readings at times t (not decreasing): the median spacing
// times the smallest power of two (up to 64) for which the short holes, one or
// two empty slots between occupied ones, are at most 2 % of the occupied
// slots. Longer holes are pauses and do not count. 0 for fewer than two
// distinct times.
double gridSpacing(const std::vector<double>& t);

} // namespace stability
