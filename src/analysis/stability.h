// Frequency-stability statistics of evenly spaced readings: Allan deviation
// (non-overlapping and overlapping), modified Allan deviation, standard
// deviation, linear drift, and confidence intervals of the Allan deviation.
// Definitions follow the usual time-and-frequency handbook forms for
// fractional-frequency data y_i taken at interval tau0; tau = m * tau0.
//
// Readings come as runs of slots; a slot inside a run may be empty (its y is
// not a number), as a short pause of the measurement loop leaves it. Every
// deviation is formed from averages over blocks of slots: a block's average
// is the mean of the readings it holds, and it takes part when at least three
// quarters of its slots (of its weight, for the triangular weights of the
// modified deviation) hold a reading. A term needs every block it compares to
// take part; terms are summed inside each run and pooled over the runs, so
// readings in different runs are never compared.
//
// A block that lacks readings averages fewer of them, so its mean scatters
// more by the readings' own white noise than a full block's would. That
// excess is known for each term from its blocks' fill; it is taken out with
// the white-noise level measured from neighbouring slots that both hold a
// reading (half their squared difference), but never more than the excess's
// share of the terms were they white noise alone. White frequency noise with
// holes then reads what it reads without (5 % of the slots emptied at random
// move each deviation by a fraction of its one-sigma interval), and a drift's
// terms, which hold no white noise, are unchanged.
//
// Cost: each deviation at one averaging factor is O(N) through prefix sums,
// so a full octave table of 10^6 readings takes a few tens of milliseconds.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace stability {

// A block's average takes part when at least kCoverNum / kCoverDen of its
// slots (its weight) hold a reading: then a drift shifts it by at most an
// eighth of the block from the span's own average, and blocks up to three
// slots long must be full.
constexpr long long kCoverNum = 3;
constexpr long long kCoverDen = 4;

// A run of evenly spaced slots: indices [begin, end). A slot of a run may be
// empty (not a number); the first and the last hold readings.
struct Run {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t size() const { return end - begin; }
};

// Median of the positive spacings of the time stamps t (seconds); 0 when
// there are fewer than two readings or no positive spacing.
double medianSpacing(const std::vector<double>& t);

// Splits time stamps into runs whose consecutive spacings lie within
// tau0 * (1 +- tolerance). A spacing outside that (a pause, a failed
// reading, a clock step) ends one run and starts the next.
std::vector<Run> evenRuns(const std::vector<double>& t, double tau0, double tolerance = 0.5);

// One run covering all n readings.
std::vector<Run> oneRun(std::size_t n);

// A variance estimate pooled over runs: the sum of its squared terms, already
// divided by each term's normalisation, and the number of terms.
struct Pooled {
    double sum = 0.0;
    std::size_t terms = 0;
    // The deviation, or none when no term could be formed.
    std::optional<double> deviation() const;
};

// Readings prepared once for many averaging factors: the running sums of each
// run (about the run's mean) and of its filled slots, so each deviation below
// costs O(N).
class Prepared {
public:
    Prepared(const std::vector<double>& y, std::vector<Run> runs);
    Prepared(Prepared&&) noexcept;
    Prepared& operator=(Prepared&&) noexcept;
    ~Prepared();
    Pooled adev(std::size_t m) const;
    Pooled oadev(std::size_t m) const;
    Pooled mdev(std::size_t m) const;
    const std::vector<Run>& runs() const { return runs_; }
    // Readings (filled slots) in the runs.
    std::size_t readings() const { return readings_; }
    // Overlapping Allan terms the runs would give at m were every slot filled.
    std::size_t possibleOverlappingTerms(std::size_t m) const;
    // White-noise level per slot: half the mean squared difference of
    // neighbouring filled slots; 0 when no two neighbours are filled or no
    // slot is empty (nothing to correct).
    double whiteLevel() const { return white_; }

    struct Sums; // per run: running sums of readings, counts and positions

private:
    std::vector<Run> runs_;
    std::vector<Sums> sums_;
    std::size_t readings_ = 0;
    double white_ = 0.0;
};

// Allan variance terms at averaging factor m (one-off forms of Prepared's).
Pooled adev(const std::vector<double>& y, const std::vector<Run>& runs, std::size_t m);
Pooled oadev(const std::vector<double>& y, const std::vector<Run>& runs, std::size_t m);
Pooled mdev(const std::vector<double>& y, const std::vector<Run>& runs, std::size_t m);

// Sample standard deviation (n - 1 in the denominator) over all readings of
// the runs (empty slots left out), about their common mean; none for fewer
// than two readings.
std::optional<double> stdev(const std::vector<double>& y, const std::vector<Run>& runs);

// Least-squares slope of y against t (units of y per second): one straight
// line through every reading of every run (empty slots left out), so the
// drift is the whole recording's, whatever the pauses; none without two
// readings at different times.
std::optional<double> driftRate(const std::vector<double>& t, const std::vector<double>& y,
                                const std::vector<Run>& runs);

// Averaging factors 1, 2, 4, ... up to the longest run / 2 (at least one
// overlapping Allan term).
std::vector<std::size_t> octaveFactors(const std::vector<Run>& runs);

// Quantile of the chi-squared distribution with dof degrees of freedom
// (dof > 0) at probability p in (0, 1).
double chiSquaredQuantile(double p, double dof);

// Equivalent degrees of freedom of the overlapping Allan variance at factor
// m from n frequency readings, for white frequency noise.
double edfWhiteFm(std::size_t n, std::size_t m);

// Interval holding the true deviation with probability `confidence` (0.683
// for one sigma), given the estimate and its degrees of freedom.
struct Interval {
    double lo = 0.0;
    double hi = 0.0;
};
Interval confidenceInterval(double deviation, double dof, double confidence = 0.683);

// One row of a stability table.
struct TauPoint {
    std::size_t m = 0;
    double tau = 0.0;  // seconds
    std::size_t n = 0; // terms of the overlapping Allan variance actually formed
    std::optional<double> adev, oadev, mdev;
    Interval adevCi;  // of adev, when present
    Interval oadevCi; // of oadev, when present
};

// The table at the given factors (octaves when empty). Factors for which
// the runs are too short (or too empty) for any term are left out. The
// intervals follow the terms actually formed: the overlapping variance's
// degrees of freedom are those of full runs scaled by the share of their
// terms that could be formed.
std::vector<TauPoint> stabilityTable(const std::vector<double>& y, const std::vector<Run>& runs,
                                     double tau0, std::vector<std::size_t> factors = {});

} // namespace stability
