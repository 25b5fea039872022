// Averaging of the measurement results and of the spectrum. Free functions on
// the state record: no instrument and no display involved.
#pragma once

#include <deque>
#include <optional>
#include <string>

struct Wmv;

namespace averaging {

// Appends v, first dropping the oldest entries until fewer than n remain.
void pushBounded(std::deque<double>& q, double v, std::size_t n);
double mean(const std::deque<double>& q);
// Uncertainty of the inverse-variance weighted mean of weights 1/u^2; none
// when the weights sum to zero.
std::optional<double> weightedUncertainty(const std::deque<double>& weights);

// One result into the queues (bounded by avgcount) and the averages back into
// wavelength, waveunc, peakwidth, uncert and, after a 2-D fit, col2d/row2d.
// withWidth false: the step measured no width or uncertainty (device-side
// reading), so it adds a wavelength but neither a weight nor a width.
void WmProfile_Average(Wmv& wmv, bool ok2d, bool withWidth = true);
// Running average of the spectrum y (exact mean of the first avgcount spectra,
// then exponential with weight 1/avgcount); restarts when the width changes.
void WmProfile_AvgSpec(Wmv& wmv);
// Running average of the image patch shown (mimg), after WmProfile_AvgSpec.
void WmProfile_Avg2d(Wmv& wmv);
// "Spec" box.
void avgSpecChanged(Wmv& wmv, bool on);
// "Average" field: returns the text to show back in the field when it has to
// change (not a number, or limited), none when the text stands.
std::optional<std::string> averageChanged(Wmv& wmv, const std::string& text);

} // namespace averaging
