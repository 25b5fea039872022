// Pure exposure control of the reference-laser measurement.
#pragma once

namespace reference {

// New reference exposure ratio from the height and background of the last
// reference fit: unchanged while the spot fills 0.4 ... 0.8 of the free range;
// otherwise moved towards 0.8 by a whole factor of at most 3 (below 1: 0),
// capped at 25 and raised to at least 0.1 (saturated) or 3.0.
double exposureRatio(double ref_ratio, double ref_height, double ref_bgnd, int maxy,
                     bool saturated);

// Reference shutter width: ratio x the main exposure in row times of a
// fitwidth-column read-out, limited to 1 ... sw2dmax.
double shutterWidth(double ratio, double shutter_ms, int fitwidth, int sw2dmax);

} // namespace reference
