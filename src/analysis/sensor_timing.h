// Exposure model of the image sensor: row time and the conversion between an
// exposure in ms and a shutter width in whole row times.
#pragma once

constexpr double kPixelClocksPerMs = 48000.0;
constexpr double kExposureOffsetMs = 0.00883;

// Row time in ms for a read-out width argument w (normally ncols):
// 2 * max(w/2 + 450, 486) / 48000.
double trow(int w);
// Shutter width for an exposure t ms: max(1, floor((t + 0.00883) / trow(w))).
long tms_to_sw(double tms, int w);
// Exposure in ms of shutter width sw: sw * trow(w) - 0.00883.
double sw_to_tms(long sw, int w);
// Shutter width that the driver sends for sw at width w: an exposure above
// maxshutter ms is limited to tms_to_sw(maxshutter, w). The exposure the sensor
// then makes is sw_to_tms of the result.
long limitShutterWidth(long sw, int w, double maxshutter);
