// Readings taken at uneven times (a software-timed measurement loop, a record
// file) put on an even time grid for the stability statistics: each slot of
// width tau0 holds the mean of the readings that fall in it, and an empty slot
// splits the runs, so readings on either side of it are never neighbours.
#pragma once

#include "analysis/stability.h"

#include <vector>

namespace stability {

struct Gridded {
    std::vector<double> t; // slot times: first time + k * tau0
    std::vector<double> y; // mean reading of each occupied slot
    std::vector<Run> runs; // consecutive occupied slots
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
