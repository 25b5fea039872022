// Frequency-stability statistics of evenly spaced readings: Allan deviation
// (non-overlapping and overlapping), modified Allan deviation, standard
// deviation, linear drift, and confidence intervals of the Allan deviation.
// Definitions follow the usual time-and-frequency handbook forms for
// fractional-frequency data y_i taken at interval tau0; tau = m * tau0.
//
// Readings with gaps are handled as several runs: every statistic sums its
// terms inside each run only, and the runs' terms are pooled, so readings on
// either side of a gap are never treated as neighbours.
//
// Cost: each deviation at one averaging factor is O(N) through prefix sums,
// so a full octave table of 10^6 readings takes a few tens of milliseconds.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

namespace stability {

// A run of evenly spaced readings: indices [begin, end).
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
// run (about the run's mean), so each deviation below costs O(N).
class Prepared {
public:
    Prepared(const std::vector<double>& y, std::vector<Run> runs);
    Pooled adev(std::size_t m) const;
    Pooled oadev(std::size_t m) const;
    Pooled mdev(std::size_t m) const;
    const std::vector<Run>& runs() const { return runs_; }

private:
    std::vector<Run> runs_;
    std::vector<std::vector<long double>> sums_; // per run: S[k], k = 0 .. size
};

// Allan variance terms at averaging factor m (one-off forms of Prepared's).
Pooled adev(const std::vector<double>& y, const std::vector<Run>& runs, std::size_t m);
Pooled oadev(const std::vector<double>& y, const std::vector<Run>& runs, std::size_t m);
Pooled mdev(const std::vector<double>& y, const std::vector<Run>& runs, std::size_t m);

// Sample standard deviation (n - 1 in the denominator) over all readings of
// the runs, about their common mean; none for fewer than two readings.
std::optional<double> stdev(const std::vector<double>& y, const std::vector<Run>& runs);

// Least-squares slope of y against t (units of y per second), fitted with one
// common slope and a separate offset for each run; none when no run has two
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
    std::size_t n = 0; // terms of the overlapping Allan variance
    std::optional<double> adev, oadev, mdev;
    Interval adevCi;  // of adev, when present
    Interval oadevCi; // of oadev, when present
};

// The table at the given factors (octaves when empty). Factors for which
// the runs are too short for any term are left out.
std::vector<TauPoint> stabilityTable(const std::vector<double>& y, const std::vector<Run>& runs,
                                     double tau0, std::vector<std::size_t> factors = {});

} // namespace stability
