// The Allan view's numbers from the time series' points: known answers for a
// linear drift (sigma = drift * tau / sqrt 2), short pauses kept in one run and
// long ones splitting it, the drift as one line through the whole recording,
// units and relative mode, readings left out.
#include "timeseries/allan_logic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

using timeseries::AllanInput;
using timeseries::allanOf;
using timeseries::AllanScale;

namespace {

// n readings every dt seconds from t0, value(t).
template <typename F> void ramp(AllanInput& in, double t0, double dt, int n, F value) {
    for (int i = 0; i < n; ++i) {
        const double t = t0 + dt * i;
        in.t.push_back(t);
        in.v.push_back(value(t));
    }
}

// Least-squares slope of v against t over the readings [begin, end) of each
// of the given spans, times `scale`.
double slope(const AllanInput& in, const std::vector<std::pair<std::size_t, std::size_t>>& spans,
             double scale) {
    double tm = 0, vm = 0, sxy = 0, sxx = 0;
    std::size_t n = 0;
    for (const auto& s : spans)
        for (std::size_t i = s.first; i < s.second; ++i, ++n) {
            tm += in.t[i];
            vm += in.v[i];
        }
    tm /= n;
    vm /= n;
    for (const auto& s : spans)
        for (std::size_t i = s.first; i < s.second; ++i) {
            sxy += (in.t[i] - tm) * (in.v[i] - vm);
            sxx += (in.t[i] - tm) * (in.t[i] - tm);
        }
    return scale * sxy / sxx;
}

} // namespace

TEST(AllanLogic, WavelengthDriftInPicometresAndFractionalFrequency) {
    // 780 nm rising by 0.5 pm/s, read every 0.1 s for 100 s.
    for (AllanScale scale : {AllanScale::Absolute, AllanScale::Fractional}) {
        AllanInput in;
        in.unit = "nm vac";
        in.scale = scale;
        ramp(in, 0.0, 0.1, 1000, [](double t) { return 780.0 + 0.0005 * t; });
        const auto r = allanOf(in);
        ASSERT_FALSE(r.points.empty());
        EXPECT_EQ(r.used, 1000u);
        EXPECT_EQ(r.runs, 1u);
        EXPECT_NEAR(r.tau0, 0.1, 1e-12);
        // In fractional frequency 0.5 pm/s at 780.025 nm (the mean) is 6.410e-13 /s.
        const double rate = scale == AllanScale::Absolute ? 0.5 : 0.5e-3 / 780.025;
        EXPECT_EQ(r.scaleUnit, scale == AllanScale::Absolute ? "pm" : "");
        EXPECT_NEAR(r.points.front().tau, 0.1, 1e-12);
        for (const auto& p : r.points) {
            EXPECT_NEAR(p.sigma, rate * p.tau / std::sqrt(2.0), 2e-3 * rate * p.tau) << p.tau;
            EXPECT_LE(p.lo, p.sigma);
            EXPECT_GE(p.hi, p.sigma);
        }
        // Octaves 0.1 ... 25.6 s: m = 256 is the last with 2 m <= 1000 readings.
        EXPECT_EQ(r.points.size(), 9u);
        EXPECT_NEAR(r.points.back().tau, 25.6, 1e-9);
        ASSERT_TRUE(r.drift);
        // Wavelength up: +0.5 pm/s; its frequency goes down.
        EXPECT_NEAR(*r.drift, scale == AllanScale::Absolute ? 0.5 : -rate, 1e-3 * rate);
        // 1000 equally spaced values spanning 99.9 s of the ramp: the sample
        // standard deviation is span * sqrt((n + 1) / (12 (n - 1))).
        const double span = rate * 99.9;
        ASSERT_TRUE(r.stdev);
        EXPECT_NEAR(*r.stdev, span * std::sqrt(1001.0 / (12.0 * 999.0)), 1e-3 * span);
    }
}

TEST(AllanLogic, ALongPauseSplitsTheRunsAndStepsAcrossItDoNotCount) {
    // Two stretches of a constant reading, 1 pm apart, with a 5 s pause between
    // them; a repeated reading (same time) and a failed one (zero) in the first.
    AllanInput in;
    in.unit = "nm air";
    in.scale = AllanScale::Absolute;
    ramp(in, 100.0, 0.2, 200, [](double) { return 780.0; });
    in.t.push_back(in.t.back()); // a repeated reading: time does not advance
    in.v.push_back(780.0);
    in.t.push_back(in.t.back() + 0.2);
    in.v.push_back(0.0); // no reading
    ramp(in, in.t.back() + 5.0, 0.2, 200, [](double) { return 780.001; });
    const auto r = allanOf(in);
    EXPECT_EQ(r.used, 400u);
    EXPECT_EQ(r.runs, 2u);
    ASSERT_FALSE(r.points.empty());
    for (const auto& p : r.points)
        EXPECT_LT(p.sigma, 1e-9) << p.tau; // each run is constant
    // The drift is the one line through all readings: the step up across the
    // pause makes it rise.
    ASSERT_TRUE(r.drift);
    EXPECT_NEAR(*r.drift, slope(in, {{0, 200}, {202, 402}}, 1000.0), 1e-3 * *r.drift);
    EXPECT_GT(*r.drift, 0.0);
    // The standard deviation is about the common mean: half of each 1 pm apart.
    ASSERT_TRUE(r.stdev);
    EXPECT_NEAR(*r.stdev, 0.5 * std::sqrt(400.0 / 399.0), 1e-4);
}

TEST(AllanLogic, ShortPausesKeepOneRunAndTheDriftIsTheWholeRecordings) {
    // 210 s read about every 0.1 s by a loaded computer: 26 pauses of 0.3 to
    // 0.9 s. The trace falls by 0.0165 pm/s between pauses and steps up
    // across each, rising by about 0.019 pm/s overall: one run with its
    // empty slots, averaging times to half the recording, and the drift of
    // the whole trace, not the falling slope inside the stretches.
    AllanInput in;
    in.unit = "nm vac";
    in.scale = AllanScale::Absolute;
    in.t0 = 1.7e9;
    unsigned noise = 12345;
    auto jitter = [&noise] { // -0.5 .. 0.5, deterministic
        noise = noise * 1103515245u + 12345u;
        return double((noise >> 8) & 0xffff) / 65535.0 - 0.5;
    };
    double t = 0.0, start = 0.0;
    int pauses = 0;
    while (t < 210.0) {
        if (t - start > 7.3 && pauses < 26) { // a pause of 3 to 9 slots
            t += 0.1 * (3 + pauses % 7);
            start = t;
            ++pauses;
        }
        const double tread = t + 0.01 * jitter();
        in.t.push_back(tread);
        in.v.push_back(
            780.0 + 1e-3 * (0.019 * start + 0.0165 * (3.65 - (tread - start)) + 0.05 * jitter()));
        t += 0.1;
    }
    ASSERT_EQ(pauses, 26);
    const auto r = allanOf(in);
    EXPECT_EQ(r.used, in.t.size());
    EXPECT_NEAR(r.tau0, 0.1, 1e-12);
    EXPECT_EQ(r.runs, 1u);
    EXPECT_GE(r.empty, 26u * 3u);
    ASSERT_FALSE(r.points.empty());
    EXPECT_GT(r.points.back().tau, 100.0);
    ASSERT_TRUE(r.drift);
    EXPECT_NEAR(*r.drift, slope(in, {{0, in.t.size()}}, 1000.0), 0.02 * 0.019);
    EXPECT_NEAR(*r.drift, 0.019, 0.1 * 0.019);
    std::printf("paused recording: %zu readings, %zu run(s), %zu empty slots, tau to %g s, "
                "drift %+.4f pm/s\n",
                r.used, r.runs, r.empty, r.points.back().tau, *r.drift);
}

TEST(AllanLogic, RelativeFrequencyDeviationsInMegahertz) {
    // Relative mode in THz: deviations from 384.23 THz rising by 2 MHz/s.
    for (AllanScale scale : {AllanScale::Absolute, AllanScale::Fractional}) {
        AllanInput in;
        in.unit = "THz";
        in.relMode = true;
        in.reference = 384.23;
        in.scale = scale;
        ramp(in, 0.0, 0.5, 400, [](double t) { return 2e-6 * t; });
        const auto r = allanOf(in);
        ASSERT_GE(r.points.size(), 3u);
        const double mean = 384.23 + 2e-6 * 0.5 * 399 / 2.0;
        const double rate = scale == AllanScale::Absolute ? 2.0 : 2e-6 / mean;
        EXPECT_EQ(r.scaleUnit, scale == AllanScale::Absolute ? "MHz" : "");
        for (const auto& p : r.points)
            EXPECT_NEAR(p.sigma, rate * p.tau / std::sqrt(2.0), 1e-6 * rate * p.tau) << p.tau;
        ASSERT_TRUE(r.drift);
        EXPECT_NEAR(*r.drift, rate, 1e-6 * rate);
    }
}

TEST(AllanLogic, TooFewReadingsGiveNoValues) {
    AllanInput in;
    in.unit = "nm vac";
    EXPECT_TRUE(allanOf(in).points.empty());
    in.t = {0.0};
    in.v = {780.0};
    EXPECT_TRUE(allanOf(in).points.empty());
    // Two readings 1 pm apart: one term at tau0, (y1 - y0)^2 / 2, so sigma is
    // 1 pm / 780 nm / sqrt 2 in fractional frequency; nothing at 2 tau0.
    in.t = {0.0, 1.0};
    in.v = {780.0, 780.001};
    const auto r = allanOf(in);
    ASSERT_EQ(r.points.size(), 1u);
    EXPECT_NEAR(r.points[0].tau, 1.0, 1e-12);
    EXPECT_EQ(r.points[0].n, 1u);
    EXPECT_NEAR(r.points[0].sigma, 1e-3 / 780.0 / std::sqrt(2.0), 1e-3 * 9.1e-7);
}
