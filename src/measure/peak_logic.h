// Pure decisions of the peak measurement: where the brightest column is,
// whether the spectrum is saturated, whether a spot fit is believable and how
// the read-out row follows the spot. No instrument, no state record.
#pragma once

#include <optional>
#include <vector>

namespace peak {

struct SpectrumMax {
    double value = 0.0;
    int index = 0; // position in the spectrum of the first occurrence
};

// Largest value of y without `edge` values at each end (first occurrence).
// None when nothing is left between the ends.
std::optional<SpectrumMax> maxWithoutEnds(const std::vector<double>& y, int edge);

// A spectrum whose maximum reaches maxy - 1 (4095 for 12 bits) is saturated.
bool isSaturated(double maxval, int maxy);

// Acceptance of a 2-D spot fit on a patch of width 2 h and height 2 hy whose
// pixel centres sit at -h ... h - 1 and -hy ... hy - 1: 0 < a < 1.1 maxy, a above
// the background, the centre (x0, y0) on the patch (within half a pixel of its
// outer pixel centres), both widths |sx|, |sy| above zero and below the patch's
// size, and the standard error of x0 below h. A fit to noise that puts its
// centre off the patch is no spot. coeff holds (a, x0, y0, sx, sy, b[, theta]);
// varx0 is the variance of x0.
bool acceptSpotFit(const std::vector<double>& coeff, double varx0, int maxy, int h, int hy);

// Row tracking: with the spot at fitted row `spotrow`, the row that the read-out
// should move to (one step towards the spot), or none when it stays: the spot
// must be more than 0.55 and less than fitheight/2 rows away.
std::optional<int> rowStepTowards(int row, double spotrow, int fitheight);

// Row limited to fitheight/2 ... sensorheight - fitheight/2.
int clampRow(int n, int fitheight, int sensorheight);

// Picometres per pixel of the calibration: |q1| x 1000.
double pmPerPixel(const std::vector<double>& qcal);

} // namespace peak
