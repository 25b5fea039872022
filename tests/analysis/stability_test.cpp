#include "analysis/stability.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace stability;

namespace {

// Modified Allan variance straight from its defining triple sum over
// frequency readings: an oracle independent of the prefix-sum form.
double naiveMdev(const std::vector<double>& y, std::size_t m) {
    const std::size_t n = y.size();
    double sum = 0.0;
    std::size_t terms = 0;
    for (std::size_t j = 0; j + 3 * m <= n + 1; ++j, ++terms) {
        double outer = 0.0;
        for (std::size_t i = j; i < j + m; ++i)
            for (std::size_t k = i; k < i + m; ++k)
                outer += y[k + m] - y[k];
        sum += outer * outer;
    }
    return std::sqrt(sum / (2.0 * std::pow(double(m), 4) * double(terms)));
}

std::vector<double> whiteNoise(std::size_t n, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::normal_distribution<double> g(0.0, 1.0);
    std::vector<double> y(n);
    for (double& v : y)
        v = g(gen);
    return y;
}

} // namespace

TEST(Stability, WhiteFrequencyNoiseFallsAsInverseRootTau) {
    // Unit white frequency noise: sigma(tau) = 1 / sqrt(m) for every estimator
    // of the Allan deviation. The 99 % interval from the equivalent degrees of
    // freedom must hold the true value at every octave tried.
    const auto y = whiteNoise(100000, 7);
    const auto runs = oneRun(y.size());
    for (const auto& p : stabilityTable(y, runs, 1.0, {1, 4, 16, 64, 256, 1024})) {
        const double truth = 1.0 / std::sqrt(double(p.m));
        ASSERT_TRUE(p.oadev && p.adev);
        double edf = edfWhiteFm(y.size(), p.m);
        const Interval ci = confidenceInterval(*p.oadev, edf, 0.99);
        EXPECT_LT(ci.lo, truth) << "m=" << p.m;
        EXPECT_GT(ci.hi, truth) << "m=" << p.m;
        const Interval ca = confidenceInterval(*p.adev, double(y.size() / p.m - 1), 0.99);
        EXPECT_LT(ca.lo, truth) << "m=" << p.m;
        EXPECT_GT(ca.hi, truth) << "m=" << p.m;
        // The one-sigma interval brackets its own estimate.
        EXPECT_LT(p.adevCi.lo, *p.adev);
        EXPECT_GT(p.adevCi.hi, *p.adev);
    }
}

TEST(Stability, LinearDriftGivesDriftTimesTauOverRootTwo) {
    // y_i = a * i * tau0: every block average steps by a * tau, so each
    // estimator reads a * tau / sqrt(2) exactly.
    const double a = 2.5e-3, tau0 = 0.5;
    std::vector<double> y(4000), t(4000);
    for (std::size_t i = 0; i < y.size(); ++i) {
        t[i] = double(i) * tau0;
        y[i] = a * t[i];
    }
    const auto runs = evenRuns(t, tau0);
    ASSERT_EQ(runs.size(), 1u);
    for (std::size_t m : {1u, 3u, 10u, 100u, 1000u}) {
        const double expect = a * double(m) * tau0 / std::sqrt(2.0);
        EXPECT_NEAR(*adev(y, runs, m).deviation(), expect, 1e-9 * expect) << m;
        EXPECT_NEAR(*oadev(y, runs, m).deviation(), expect, 1e-9 * expect) << m;
        EXPECT_NEAR(*mdev(y, runs, m).deviation(), expect, 1e-9 * expect) << m;
    }
    EXPECT_NEAR(*driftRate(t, y, runs), a, 1e-12);
}

TEST(Stability, ConstantReadingsHaveZeroDeviation) {
    const std::vector<double> y(50, 780.241209);
    const auto runs = oneRun(y.size());
    for (std::size_t m : {1u, 5u, 16u}) {
        EXPECT_EQ(*adev(y, runs, m).deviation(), 0.0);
        EXPECT_EQ(*oadev(y, runs, m).deviation(), 0.0);
        EXPECT_EQ(*mdev(y, runs, m).deviation(), 0.0);
    }
    EXPECT_EQ(*stdev(y, runs), 0.0);
}

TEST(Stability, TooShortForATauGivesNoValue) {
    const std::vector<double> y = {1.0, 2.0, 4.0};
    const auto runs = oneRun(y.size());
    EXPECT_FALSE(adev(y, runs, 2).deviation());  // one block of two
    EXPECT_FALSE(oadev(y, runs, 2).deviation()); // needs four readings
    EXPECT_FALSE(mdev(y, runs, 2).deviation());  // needs five
    EXPECT_TRUE(oadev(y, runs, 1).deviation());
    const auto table = stabilityTable(y, runs, 1.0, {1, 2, 8});
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].m, 1u);
    EXPECT_FALSE(stdev({5.0}, oneRun(1)));
    EXPECT_TRUE(stabilityTable({}, {}, 1.0).empty());
}

TEST(Stability, ModifiedDeviationMatchesItsDefiningSum) {
    const auto y = whiteNoise(400, 3);
    const auto runs = oneRun(y.size());
    for (std::size_t m : {1u, 2u, 5u, 13u, 100u, 133u})
        EXPECT_NEAR(*mdev(y, runs, m).deviation(), naiveMdev(y, m), 1e-12) << m;
}

TEST(Stability, GapsSplitReadingsIntoRunsThatAreNeverJoined) {
    // Two stretches of the same drift, the second offset by a large jump across
    // a pause: pooled over runs the deviation is the drift's alone.
    std::vector<double> t, y;
    for (int i = 0; i < 100; ++i) {
        t.push_back(i);
        y.push_back(0.01 * i);
    }
    for (int i = 0; i < 100; ++i) {
        t.push_back(500 + i);
        y.push_back(1000.0 + 0.01 * i);
    }
    const auto runs = evenRuns(t, medianSpacing(t));
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].size(), 100u);
    EXPECT_EQ(runs[1].begin, 100u);
    const double expect = 0.01 * 4 / std::sqrt(2.0);
    EXPECT_NEAR(*oadev(y, runs, 4).deviation(), expect, 1e-9);
    EXPECT_NEAR(*adev(y, runs, 4).deviation(), expect, 1e-9);
    EXPECT_NEAR(*mdev(y, runs, 4).deviation(), expect, 1e-9);
    EXPECT_NEAR(*driftRate(t, y, runs), 0.01, 1e-12);
    // Joined as one run the jump dominates.
    EXPECT_GT(*oadev(y, oneRun(y.size()), 4).deviation(), 10.0);
    // Octaves reach half the longest run.
    EXPECT_EQ(octaveFactors(runs).back(), 32u);
}

TEST(Stability, ChiSquaredQuantilesMatchTables) {
    struct Case {
        double p, dof, x;
    };
    for (const Case& c :
         {Case{0.95, 1, 3.841459}, Case{0.05, 10, 3.940299}, Case{0.975, 30, 46.979242},
          Case{0.5, 2, 1.386294}, Case{0.01, 5, 0.554298}, Case{0.99, 100, 135.806723}})
        EXPECT_NEAR(chiSquaredQuantile(c.p, c.dof), c.x, 2e-6 * c.x) << c.p << " " << c.dof;
    // Large degrees of freedom: the normal limit dof + z sqrt(2 dof).
    EXPECT_NEAR(chiSquaredQuantile(0.8413447, 1e6), 1e6 + std::sqrt(2e6), 5.0);
}
