// The instrument's air, as the unit conversions take it, from the state record.
#pragma once

#include "analysis/units.h"

struct Wmv;

// The refractivity at the middle of the range (nairmin1), the instrument's
// pressure (press) and its long-term average temperature (t1longav).
AirState airOf(const Wmv& wmv);
