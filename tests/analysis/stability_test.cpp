#include "analysis/stability.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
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

// The frequency-stability literature's 1000-point test set: n0 = 1234567890,
// n(i+1) = 16807 n(i) mod 2147483647, readings n(i) / 2147483647.
std::vector<double> publishedSet() {
    std::vector<double> y;
    std::uint64_t n = 1234567890;
    for (int i = 0; i < 1000; ++i) {
        y.push_back(double(n) / 2147483647.0);
        n = (16807 * n) % 2147483647ULL;
    }
    return y;
}

// The same readings with about `share` of the slots emptied at random (the
// first and the last kept, as a grid's run has them).
std::vector<double> punched(std::vector<double> y, double share, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::bernoulli_distribution hole(share);
    for (std::size_t i = 1; i + 1 < y.size(); ++i)
        if (hole(gen)) y[i] = std::nan("");
    return y;
}

// Gap-tolerant deviations straight from their definitions, O(N m): block
// averages over the filled slots, a block taking part when three quarters of
// it (of its weight) is filled, and each term's white-noise variance beyond a
// full block's from its weights. An oracle for the running-sum forms.
struct Oracle {
    const std::vector<double>& y;
    double white = 0.0;

    explicit Oracle(const std::vector<double>& v) : y(v) {
        double s = 0.0;
        std::size_t n = 0;
        for (std::size_t i = 1; i < y.size(); ++i)
            if (std::isfinite(y[i]) && std::isfinite(y[i - 1])) {
                s += (y[i] - y[i - 1]) * (y[i] - y[i - 1]) / 2.0;
                ++n;
            }
        white = n ? s / double(n) : 0.0;
    }

    // Weighted average over [a, a + w.size()) and its weights per slot
    // (normalised), or none when too little of it is filled.
    std::optional<std::pair<double, std::vector<double>>>
    average(std::size_t a, const std::vector<double>& w) const {
        double sw = 0.0, full = 0.0, sy = 0.0;
        for (std::size_t l = 0; l < w.size(); ++l) {
            full += w[l];
            if (std::isfinite(y[a + l])) {
                sw += w[l];
                sy += w[l] * y[a + l];
            }
        }
        if (4.0 * sw < 3.0 * full) return std::nullopt;
        std::vector<double> norm(y.size(), 0.0);
        for (std::size_t l = 0; l < w.size(); ++l)
            if (std::isfinite(y[a + l])) norm[a + l] = w[l] / sw;
        return std::make_pair(sy / sw, norm);
    }

    // Terms T(j + gap) - T(j) of weights w at the starts j in `starts`.
    double deviation(const std::vector<double>& w, std::size_t gap,
                     const std::vector<std::size_t>& starts) const {
        double sum = 0.0, excess = 0.0, base = 0.0;
        std::size_t terms = 0;
        double sq0 = 0.0, cross0 = 0.0;
        for (double v : w)
            sq0 += v * v;
        for (std::size_t l = gap; l < w.size(); ++l)
            cross0 += w[l] * w[l - gap];
        double wsum = 0.0;
        for (double v : w)
            wsum += v;
        const double v0 = (2.0 * sq0 - 2.0 * cross0) / (wsum * wsum);
        for (std::size_t j : starts) {
            const auto a = average(j, w), b = average(j + gap, w);
            if (!a || !b) continue;
            const double d = b->first - a->first;
            double v = 0.0;
            for (std::size_t k = 0; k < y.size(); ++k) {
                const double c = b->second[k] - a->second[k];
                v += c * c;
            }
            sum += d * d / 2.0;
            excess += (v - v0) / 2.0;
            base += v0 / 2.0;
            ++terms;
        }
        if (terms == 0) return std::nan("");
        if (excess != 0.0) {
            const double additive = white * excess, share = sum * excess / (base + excess);
            sum -= std::fabs(additive) < std::fabs(share) ? additive : share;
        }
        return std::sqrt(sum / double(terms));
    }

    double oadev(std::size_t m) const {
        std::vector<std::size_t> starts;
        for (std::size_t j = 0; j + 2 * m <= y.size(); ++j)
            starts.push_back(j);
        return deviation(std::vector<double>(m, 1.0), m, starts);
    }
    double adev(std::size_t m) const {
        std::vector<std::size_t> starts;
        for (std::size_t j = 0; j + 2 * m <= y.size(); j += m)
            starts.push_back(j);
        return deviation(std::vector<double>(m, 1.0), m, starts);
    }
    double mdev(std::size_t m) const {
        std::vector<double> tri(2 * m - 1);
        for (std::size_t l = 0; l < tri.size(); ++l)
            tri[l] = double(std::min(l + 1, 2 * m - 1 - l));
        std::vector<std::size_t> starts;
        for (std::size_t j = 0; j + 3 * m <= y.size() + 1; ++j)
            starts.push_back(j);
        return deviation(tri, m, starts);
    }
};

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

TEST(Stability, EmptySlotsLeaveTermsOutAndPartlyFilledBlocksAreCorrected) {
    // The running-sum forms against the definitions, on noise with a drift
    // (so that both the white-noise correction and the drift's terms
    // matter), with random holes and a pause of ten slots.
    auto y = whiteNoise(300, 11);
    for (std::size_t i = 0; i < y.size(); ++i)
        y[i] += 0.01 * double(i);
    y = punched(y, 0.08, 4);
    for (std::size_t i = 140; i < 150; ++i)
        y[i] = std::nan("");
    const Oracle oracle(y);
    const Prepared prep(y, oneRun(y.size()));
    EXPECT_NEAR(prep.whiteLevel(), oracle.white, 1e-12);
    for (std::size_t m : {1u, 2u, 3u, 4u, 7u, 13u, 40u, 60u, 99u}) {
        SCOPED_TRACE(m);
        const auto check = [](const Pooled& p, double expect) {
            if (std::isnan(expect)) {
                EXPECT_FALSE(p.deviation());
            } else {
                ASSERT_TRUE(p.deviation());
                EXPECT_NEAR(*p.deviation(), expect, 1e-9 * expect);
            }
        };
        check(prep.oadev(m), oracle.oadev(m));
        check(prep.adev(m), oracle.adev(m));
        check(prep.mdev(m), oracle.mdev(m));
    }
    // The ten-slot pause: a term at m = 1 .. 3 never spans it, one at m = 40
    // may (three quarters of each block filled).
    EXPECT_LT(prep.oadev(1).terms, 299u - 10u);
    EXPECT_GT(prep.oadev(40).terms, 0u);
}

namespace {

// One-sigma interval of each deviation (adev, oadev, mdev) at each factor, as
// a ratio to its median, from its spread over `sets` white-noise sets of n
// readings (16th to 84th percentile).
std::vector<std::array<Interval, 3>>
whiteSpread(std::size_t n, const std::vector<std::size_t>& factors, unsigned sets) {
    std::vector<std::array<std::vector<double>, 3>> est(factors.size());
    for (unsigned k = 0; k < sets; ++k) {
        const auto y = whiteNoise(n, 1000 + k);
        const Prepared p(y, oneRun(n));
        for (std::size_t i = 0; i < factors.size(); ++i) {
            est[i][0].push_back(*p.adev(factors[i]).deviation());
            est[i][1].push_back(*p.oadev(factors[i]).deviation());
            est[i][2].push_back(*p.mdev(factors[i]).deviation());
        }
    }
    std::vector<std::array<Interval, 3>> out(factors.size());
    for (std::size_t i = 0; i < factors.size(); ++i)
        for (int e = 0; e < 3; ++e) {
            std::vector<double> v = est[i][e];
            std::sort(v.begin(), v.end());
            const double mid = v[v.size() / 2];
            out[i][e] = Interval{v[v.size() * 16 / 100] / mid, v[v.size() * 84 / 100] / mid};
        }
    return out;
}

// How far `to` lies from `from` in units of the one-sigma interval (given as
// ratios to the value) on the side it lies.
double sigmasMoved(double from, double to, const Interval& ratio) {
    const double r = to / from;
    return r > 1.0 ? (r - 1.0) / (ratio.hi - 1.0) : (r - 1.0) / (1.0 - ratio.lo);
}

} // namespace

TEST(Stability, FivePercentHolesInThePublishedSetMoveEachDeviationByLessThanOneSigma) {
    // The published 1000-point set with 5 % of its slots emptied at random
    // (three patterns): ADEV, OADEV and MDEV at the published averaging times
    // and the octaves with at least eight blocks each move by less than one
    // sigma, both by the intervals the table reports (ADEV, OADEV) and by
    // each deviation's own spread over white-noise sets of the same length.
    const std::vector<double> y = publishedSet();
    const std::vector<std::size_t> factors = {1, 2, 4, 8, 10, 16, 32, 64, 100, 125};
    const auto spread = whiteSpread(y.size(), factors, 60);
    const auto full = stabilityTable(y, oneRun(y.size()), 1.0, factors);
    ASSERT_EQ(full.size(), factors.size());
    double worst = 0.0;
    for (unsigned seed : {1u, 2u, 3u}) {
        const auto holed = punched(y, 0.05, seed);
        const auto gappy = stabilityTable(holed, oneRun(y.size()), 1.0, factors);
        ASSERT_EQ(gappy.size(), factors.size());
        const Prepared hp(holed, oneRun(y.size()));
        for (std::size_t i = 0; i < factors.size(); ++i) {
            const TauPoint &a = full[i], &b = gappy[i];
            SCOPED_TRACE("holes " + std::to_string(seed) + ", m = " + std::to_string(a.m));
            ASSERT_TRUE(b.adev && b.oadev && b.mdev);
            // The terms counted are those formed: fewer where a hole leaves a
            // block too empty (every one at m = 1), all of them once blocks are
            // long enough to hold their holes.
            EXPECT_EQ(b.n, hp.oadev(b.m).terms);
            EXPECT_LE(b.n, a.n);
            if (a.m == 1) {
                EXPECT_LT(b.n, a.n * 96 / 100);
            }
            const double moves[] = {sigmasMoved(*a.adev, *b.adev, spread[i][0]),
                                    sigmasMoved(*a.oadev, *b.oadev, spread[i][1]),
                                    sigmasMoved(*a.mdev, *b.mdev, spread[i][2])};
            for (int e = 0; e < 3; ++e) {
                EXPECT_LT(std::fabs(moves[e]), 1.0) << "estimator " << e;
                worst = std::max(worst, std::fabs(moves[e]));
            }
            EXPECT_GT(*b.adev, a.adevCi.lo);
            EXPECT_LT(*b.adev, a.adevCi.hi);
            EXPECT_GT(*b.oadev, a.oadevCi.lo);
            EXPECT_LT(*b.oadev, a.oadevCi.hi);
            // Fewer terms, a wider interval.
            if (b.n < a.n) {
                EXPECT_GT(b.oadevCi.hi / *b.oadev, a.oadevCi.hi / *a.oadev);
            }
        }
    }
    std::printf("published set, 5 %% holes: largest move %.2f sigma\n", worst);
}

TEST(Stability, HolesLeaveWhiteNoiseDeviationsUnbiased) {
    // 80 sets of 4000 readings of unit white frequency noise, each also with
    // 5 % of its slots emptied: at every octave with at least eight blocks,
    // each deviation's mean move stays within a fifth of its one-sigma spread
    // (its rms scatter about the true value over the sets) and its rms move
    // within 0.6 of it. Averages over partly filled blocks without the
    // white-noise correction read about 2.5 % high: up to 1.7 sigma here.
    const std::size_t n = 4000;
    const unsigned sets = 80;
    std::vector<std::size_t> factors;
    for (std::size_t m = 1; 8 * m <= n; m *= 2)
        factors.push_back(m);
    std::vector<std::array<double, 3>> bias(factors.size()), rms(factors.size()),
        sigma(factors.size());
    for (unsigned k = 0; k < sets; ++k) {
        const auto y = whiteNoise(n, 200 + k);
        const Prepared fp(y, oneRun(n)), hp(punched(y, 0.05, 700 + k), oneRun(n));
        for (std::size_t i = 0; i < factors.size(); ++i) {
            const std::size_t m = factors[i];
            const double md = double(m);
            const double truth[] = {1.0 / std::sqrt(md), 1.0 / std::sqrt(md),
                                    std::sqrt((md * md + 1.0) / (2.0 * md * md * md))};
            const Pooled f[] = {fp.adev(m), fp.oadev(m), fp.mdev(m)};
            const Pooled h[] = {hp.adev(m), hp.oadev(m), hp.mdev(m)};
            for (int e = 0; e < 3; ++e) {
                const double moved = *h[e].deviation() / *f[e].deviation() - 1.0;
                const double off = *f[e].deviation() / truth[e] - 1.0;
                bias[i][e] += moved / sets;
                rms[i][e] += moved * moved / sets;
                sigma[i][e] += off * off / sets;
            }
        }
    }
    double worstBias = 0.0, worstRms = 0.0;
    for (std::size_t i = 0; i < factors.size(); ++i)
        for (int e = 0; e < 3; ++e) {
            SCOPED_TRACE("m = " + std::to_string(factors[i]) + ", estimator " + std::to_string(e));
            const double s = std::sqrt(sigma[i][e]);
            EXPECT_LT(std::fabs(bias[i][e]), 0.2 * s);
            EXPECT_LT(std::sqrt(rms[i][e]), 0.6 * s);
            worstBias = std::max(worstBias, std::fabs(bias[i][e]) / s);
            worstRms = std::max(worstRms, std::sqrt(rms[i][e]) / s);
        }
    std::printf(
        "white noise, 5 %% holes: mean move at most %.3f sigma, rms move at most %.2f sigma\n",
        worstBias, worstRms);
}

TEST(Stability, DriftIsOneLineThroughTheWholeRecording) {
    // A trace that falls inside each of its runs and steps up across each
    // pause, rising overall: the drift is the one least-squares line through
    // every reading (here +1 per 100 s), not a slope shared by the runs.
    std::vector<double> t, y;
    std::vector<stability::Run> runs;
    for (int r = 0; r < 10; ++r) {
        runs.push_back(stability::Run{t.size(), t.size() + 50});
        for (int i = 0; i < 50; ++i) {
            t.push_back(100.0 * r + i);
            y.push_back(double(r) - 0.001 * i);
        }
    }
    // Half the readings of a run left empty change nothing of the line.
    y[7] = std::nan("");
    long double tm = 0, ym = 0, sxy = 0, sxx = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (std::isfinite(y[i])) {
            tm += t[i];
            ym += y[i];
            ++n;
        }
    tm /= n;
    ym /= n;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (std::isfinite(y[i])) {
            sxy += (t[i] - tm) * (y[i] - ym);
            sxx += (t[i] - tm) * (t[i] - tm);
        }
    const auto d = driftRate(t, y, runs);
    ASSERT_TRUE(d);
    EXPECT_NEAR(*d, double(sxy / sxx), 1e-12);
    EXPECT_NEAR(*d, 0.01, 0.0005);
    EXPECT_FALSE(driftRate({1.0}, {2.0}, oneRun(1)));
    EXPECT_FALSE(driftRate({1.0, 2.0}, {2.0, std::nan("")}, oneRun(2)));
}
