// Whether one measurement step gave a reading that may be passed on as good,
// and if not, why. Pure: no instrument, no state record, no Qt.
//
// Every threshold of the decision lives here, each with what it was measured
// from (orvemu with its default scene: dark level about 170 counts, read and
// shot noise a few counts, a spot of sigma 1.5 columns by 3 rows, reference
// spot of sigma 2 columns).
#pragma once

#include "analysis/readingstate.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace trust {

// ---- The line ----

// A line exists when the brightest pixel of the row stands this many noise
// sigmas above the row's median. Row noise on orvemu: 2.97 counts (dark level
// 170); with the laser off the brightest pixel of a row stands 2.4 to 3.7
// sigmas above the median (200 rows, exposure raised to 92 ms by the
// automatic exposure).
constexpr double kNoSignalSnr = 10.0;
// A fitted line is trusted when its fitted height reaches this many noise
// sigmas: where the step-to-step scatter of the centre is about 0.03 columns
// (0.25 pm), so that a reading 1 pm off is a four-sigma event. Measured on
// orvemu with the exposure held and the power lowered: the 1-D centre
// scatters 0.012 columns at 580 sigmas, 0.040 at 58 and 0.070 at 24 (so 80
// sigmas for 0.03); the 2-D centre 0.005 columns at 600 sigmas and 0.015 at
// 60 (so 30 sigmas; the spot fit's own acceptance, height above the dark
// level, already refuses spots below about 57 sigmas). With automatic
// exposure a healthy line stands 600 sigmas high.
constexpr double kLowSignalSnr1d = 80.0;
constexpr double kLowSignalSnr2d = 30.0;
// Plausible line widths (fitted Gaussian sigma, columns). orvemu's spot is
// 1.5 columns wide (fits give 1.50 in both modes); a fit to a single noise
// spike comes out narrower than half a column, one to the broad pedestal
// under the line or to a smear tens of columns wide.
constexpr double kMinWidthCols = 0.6;
constexpr double kMaxWidthCols = 5.0;
// Usable part of the row: the line's centre at least this many columns from
// either end of the sensor (and, in 1-D, of the read-out window). Measured by
// moving a centred line over the last 40 columns at each end on orvemu (40
// steps each): the 1-D fit reads it correctly (mean within 0.13 pm, single
// readings within 0.6 pm) from 16 columns in and fails outright at 12 (its
// peak search skips the first and last 20 samples); the 2-D fit from 8
// columns in at the left end and 12 at the right. 20 leaves four columns to
// spare, one range for both modes.
constexpr int kUsableEdgeCols = 20;
// Pixels within this many columns of the brightest one are the line (and the
// pedestal's core) and stay out of the noise estimate.
constexpr int kNoiseExcludeCols = 40;
// Every this-many-th pixel enters the noise estimate: 640 of a full row, whose
// robust sigma then scatters 4 % between rows, for a quarter of the sorting
// work (the estimate runs on every measurement step).
constexpr int kNoiseStride = 4;
// The noise estimate never drops below this (12-bit counts are integers).
constexpr double kNoiseFloor = 0.5;

// ---- The reference laser ----

// A reference fit counts when its height stands this many noise sigmas above
// the background. orvemu's reference at its default power fits 3500 to 3650
// counts high (1200 sigmas); with the reference off, the brightest noise pixel
// of its row stands under 4 sigmas above the median.
constexpr double kRefMinSnr = 25.0;
// ...and its centre lies within this many columns of where the reference was
// last seen (a 1 K temperature step moves it 0.7 columns, a knock about one).
constexpr double kRefMaxOffsetCols = 4.0;
// A single reference position further than this from the running mean is a
// jump, to be confirmed before it is used. Between fits the position scatters
// 0.0036 columns (2-D; 1-D 0.0066, 30 fits a second apart on orvemu); the
// slow temperature wander (0.5 K over minutes) moves it 0.002 columns a
// second at most.
constexpr double kRefJumpCols = 0.05;
// Fits that confirm a jump agree with each other to within this.
constexpr double kRefAgreeCols = 0.05;
// A jump is adopted when this many fits in a row (the first included) agree.
constexpr int kRefConfirmFits = 3;

// ---- Sudden changes of the line ----

// A line that moves by more than this between two steps may have been moved by
// a knock or a temperature step: the reference and the temperature are read
// again at once. Step-to-step scatter of the centre at a healthy level (600
// sigmas) is 0.005 columns (2-D) and 0.012 (1-D) on orvemu; a 1 K step moves
// the line 0.8 columns, a knock one column.
constexpr double kLineJumpCols = 0.08;
// A temperature reading that differs from the long average by more than this
// (K) restarts the long average from it. With the stored drift coefficient
// (0.12 columns per K, 8.4 pm per column) 0.05 K is 0.05 pm; the instrument's
// averaged temperature scatters 0.003 K between readings.
constexpr double kTempStepK = 0.05;

// ---- The noise of a row ----

struct RowStats {
    double median = 0.0; // median of the row away from the line
    double noise = 1.0;  // robust sigma (1.4826 MAD) of the same pixels
    double peak = 0.0;   // brightest value of the whole row
    int peakIndex = 0;   // its position (first occurrence)
};
// Statistics of a row: its brightest pixel, and the median and noise of every
// kNoiseStride-th pixel at least kNoiseExcludeCols from it. scratch is reused
// between calls (no allocation once it has grown to the row's size).
RowStats rowStats(const double* y, std::size_t n, std::vector<double>& scratch);

// ---- The decision ----

enum class RefState {
    not_used, // correction off (or the instrument has no reference laser)
    good,     // corrected with good recent reference fits
    settling, // a jump is being confirmed
    lost,     // no good reference fit for longer than the reference's averaging time
};

struct LineEvidence {
    bool saturated = false;
    double rowPeak = 0.0;    // brightest value of the row, counts
    double rowPeakCol = 0.0; // its absolute sensor column
    double rowMedian = 0.0;  // the row's level away from the line, counts
    double noise = 1.0;      // noise sigma of the row away from the line, counts
    bool fitted = false;     // the line fit converged and was accepted
    bool spotFit = false;    // by the 2-D spot fit (else the 1-D line fit)
    double height = 0.0;     // fitted height above the background, counts
    double width = 0.0;      // fitted sigma, columns (sign ignored)
    double centre = 0.0;     // fitted centre, absolute sensor column
    double wavelength = 0.0; // corrected raw wavelength, nm
};

// The usable columns and the wavelengths they span.
struct Limits {
    double colLo = 0.0, colHi = 0.0; // absolute sensor columns, inclusive
    double wlLo = 0.0, wlHi = 0.0;   // raw nm
};

struct Corrections {
    RefState reference = RefState::not_used;
    bool settling = false;    // a sudden change is still being checked or caught up with
    bool sensorFault = false; // the temperature or the pressure is implausible (trust_sensors.h)
};

// Good, or the first reason in this order: saturated, no_signal, out_of_range
// (a line at the end of the row), low_signal (fit failed, too weak, implausible
// width), out_of_range (centre or wavelength), sensor_fault, reference_lost,
// settling.
ReadingReason judge(const LineEvidence& line, const Limits& limits, const Corrections& corr);

// The instrument's own reading (device-side mode): good when it is a number
// inside the range [min(lo, hi), max(lo, hi)] (raw nm), out_of_range for a
// number outside it, no_signal for anything else (no reply, no number, 0).
ReadingReason judgeDeviceReading(std::optional<double> wavelength, double lo, double hi);

// Whether a reference fit may enter the correction: height over the noise and
// centre near where the reference was last seen.
bool referenceFitGood(double height, double noise, double col, double expectedCol);

// Usable columns of a read-out window [colstart, colstart + ncols] on a sensor
// of sensorwidth columns (1-D: window and sensor ends; 2-D: the patch is read
// from the sensor, only its ends count).
struct ColumnRange {
    int lo = 0, hi = 0;
};
ColumnRange usableColumns(int colstart, int ncols, int sensorwidth, bool oneD);

// ---- Reference jumps ----

// Holds a reference position that jumped until the following fits confirm it
// (a knock or a fast thermal step) or go back (a single bad fit).
class RefJumpFilter {
public:
    enum class Outcome {
        accept,  // use the position as usual
        hold,    // a jump waits for confirmation: do not use the position yet
        adopted, // a confirmed jump: restart the average from candidates()
    };
    // A good reference fit at col; mean: the running mean of recent positions
    // (none when there is none yet).
    Outcome offer(double col, const double* mean);
    bool pending() const { return n_ > 0; }
    int count() const { return n_; }
    const double* candidates() const { return cand_; }
    void clear() { n_ = 0; }

private:
    double cand_[kRefConfirmFits] = {};
    int n_ = 0;
};

} // namespace trust
