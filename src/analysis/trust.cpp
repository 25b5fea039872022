/*
 * Turns row statistics, fit results and the state of the corrections into a verdict on a reading.
 * The noise and median from the row statistics are the kind of evidence the verdict scales its
 * thresholds by. The reference laser has its own path: a fit is checked for strength and position,
 * and a jump is held back until further fits agree with it.
 */
#include "analysis/trust.h"

#include <algorithm>
#include <cmath>

namespace trust {

RowStats rowStats(const double* y, std::size_t n, std::vector<double>& scratch) {
    RowStats s;
    if (n == 0) return s;
    std::size_t pk = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (y[i] > y[pk]) pk = i;
    s.peak = y[pk];
    s.peakIndex = static_cast<int>(pk);

    scratch.clear();
    const std::size_t ex = static_cast<std::size_t>(kNoiseExcludeCols);
    for (std::size_t i = 0; i < n; i += static_cast<std::size_t>(kNoiseStride)) {
        const std::size_t d = i > pk ? i - pk : pk - i;
        if (d > ex && std::isfinite(y[i])) scratch.push_back(y[i]);
    }
    // Under eight samples the exclusion zone is given up, and only the peak itself is left out.
    if (scratch.size() < 8) { // a very narrow window: take what there is
        scratch.clear();
        for (std::size_t i = 0; i < n; ++i)
            if (i != pk && std::isfinite(y[i])) scratch.push_back(y[i]);
    }
    if (scratch.empty()) return s;
    // With an even count this is the upper middle value: of 8 samples, the fifth smallest. The
    // iterator stays valid for the second pass because scratch is overwritten in place, not
    // resized.
    const auto mid = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
    std::nth_element(scratch.begin(), mid, scratch.end());
    s.median = *mid;
    for (double& v : scratch)
        v = std::fabs(v - s.median);
    std::nth_element(scratch.begin(), mid, scratch.end());
    s.noise = std::max(1.4826 * *mid, kNoiseFloor);
    return s;
}

// Comparisons are written as negated passes so that a value that is not a number fails them. With
// noise 3 and median 170, the peak must reach 200 to count as a signal.
ReadingReason judge(const LineEvidence& line, const Limits& limits, const Corrections& corr) {
    using R = ReadingReason;
    if (line.saturated) return R::saturated;
    const double noise = std::max(line.noise, kNoiseFloor);
    if (!(line.rowPeak - line.rowMedian >= kNoSignalSnr * noise)) return R::no_signal;
    // The brightest light lies where no fit can read it: the line is at (or
    // past) the end of the usable columns, whatever a fit made of the rest.
    if (!(line.rowPeakCol >= limits.colLo - 0.5 && line.rowPeakCol <= limits.colHi + 0.5))
        return R::out_of_range;
    if (!line.fitted) return R::low_signal;
    const double minSnr = line.spotFit ? kLowSignalSnr2d : kLowSignalSnr1d;
    if (!(line.height >= minSnr * noise)) return R::low_signal;
    const double w = std::fabs(line.width);
    if (!(w >= kMinWidthCols && w <= kMaxWidthCols)) return R::low_signal;
    if (!(line.centre >= limits.colLo && line.centre <= limits.colHi)) return R::out_of_range;
    if (!(line.wavelength >= limits.wlLo && line.wavelength <= limits.wlHi)) return R::out_of_range;
    // Corrections are judged last, so a fault of the line itself is reported ahead of them.
    if (corr.sensorFault) return R::sensor_fault;
    if (corr.reference == RefState::lost) return R::reference_lost;
    if (corr.reference == RefState::settling || corr.settling) return R::settling;
    return R::good;
}

ReadingReason judgeDeviceReading(std::optional<double> wavelength, double lo, double hi) {
    if (!wavelength || !std::isfinite(*wavelength) || *wavelength <= 0)
        return ReadingReason::no_signal;
    if (*wavelength < std::min(lo, hi) || *wavelength > std::max(lo, hi))
        return ReadingReason::out_of_range;
    return ReadingReason::good;
}

bool referenceFitGood(double height, double noise, double col, double expectedCol) {
    const double nz = std::max(noise, kNoiseFloor);
    return std::isfinite(height) && std::isfinite(col) && height >= kRefMinSnr * nz &&
           std::fabs(col - expectedCol) <= kRefMaxOffsetCols;
}

// In 1-D the tighter of sensor and window limits wins: colstart 100 with ncols 500 gives 120 to
// 580 on a wide sensor. A window under 40 columns gives lo above hi, a range no column meets.
ColumnRange usableColumns(int colstart, int ncols, int sensorwidth, bool oneD) {
    ColumnRange r{kUsableEdgeCols, sensorwidth - 1 - kUsableEdgeCols};
    if (oneD) {
        r.lo = std::max(r.lo, colstart + kUsableEdgeCols);
        r.hi = std::min(r.hi, colstart + ncols - kUsableEdgeCols);
    }
    return r;
}

// With mean 100.00, positions 100.50, 100.52 and 100.51 give hold, hold, adopted. The candidates
// stay in place after adoption for the caller to read; clear() must come before the next offer,
// since the array has no room for a fourth.
RefJumpFilter::Outcome RefJumpFilter::offer(double col, const double* mean) {
    if (!mean || std::fabs(col - *mean) <= kRefJumpCols) {
        n_ = 0; // an earlier lone jump was a bad fit
        return Outcome::accept;
    }
    if (n_ > 0) {
        double m = 0.0;
        for (int i = 0; i < n_; ++i)
            m += cand_[i];
        m /= n_;
        if (std::fabs(col - m) > kRefAgreeCols) n_ = 0; // not the same jump: start again
    }
    cand_[n_++] = col;
    if (n_ >= kRefConfirmFits) return Outcome::adopted;
    return Outcome::hold;
}

} // namespace trust
