/*
 * Checks the simulated signals: a line added to a spectrum and a spot image to fit. Randomness
 * enters through a callable, so a constant source makes a result predictable by hand while a
 * seeded one gives repeatable noise. In ramp mode an offset held by the caller, simx0, moves the
 * line instead of the random draw, and adding a line to a spectrum advances it.
 */
#include "analysis/simulate.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/fit2d.h"
#include "analysis/scale.h"

namespace {

Uniform01 constant(double u) {
    return [u]() { return u; };
}

std::vector<double> wavelengthAxis() {
    const std::vector<double> q{792.294203, -0.00844491786, -1.2002195e-07, 0.0};
    std::vector<double> x;
    // Wavelength falls with the column, from 792.29 nm at column 0 to about 769.6 nm at 2591, so
    // 785 nm lies inside the axis.
    for (int c = 0; c < 2592; ++c)
        x.push_back(scalex(q, c));
    return x;
}

TEST(Simulate, RampStepsAndWrapsAfterTheTenthStep) {
    double simx0 = 0.0;
    std::vector<double> seen;
    for (int k = 0; k < 10; ++k) {
        advanceRamp(simx0, 0.001, 0.01);
        seen.push_back(simx0);
    }
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(seen[static_cast<std::size_t>(k)], 0.001 * (k + 1), 1e-12) << k;
    // The tenth step reaches the limit 0.01 and restarts at its negative; the value is set, not
    // summed, so it compares exactly.
    EXPECT_EQ(seen[9], -0.01);
    advanceRamp(simx0, 0.001, 0.01);
    EXPECT_NEAR(simx0, -0.009, 1e-12);
}

TEST(Simulate, NothingAddedWhenOff) {
    const std::vector<double> x = wavelengthAxis();
    const std::vector<double> y(x.size(), 170.0);
    SimParams p;
    p.simulate = 0.0;
    double simx0 = 0.0;
    EXPECT_EQ(noisygauss(x, y, p, simx0, constant(0.5)), y);
    p.simramp = true;
    EXPECT_EQ(noisygauss(x, y, p, simx0, constant(0.5)), y);
    // Switched off, even ramp mode leaves the offset where it was.
    EXPECT_EQ(simx0, 0.0);
}

TEST(Simulate, LineAddedAtTheSimulatedWavelength) {
    const std::vector<double> x = wavelengthAxis();
    const std::vector<double> y(x.size(), 170.0);
    SimParams p;
    p.simulate = 785.0;
    double simx0 = 0.0;
    // The draw moves the centre by (u - 0.5) * 0.008 nm, so u = 0 gives 784.996, a shift of about
    // half a column.
    struct Case {
        double u, centre;
    } cases[] = {{0.5, 785.0}, {0.0, 784.996}, {1.0, 785.004}};
    for (const Case& c : cases) {
        const std::vector<double> s = noisygauss(x, y, p, simx0, constant(c.u));
        const auto peak = std::max_element(s.begin(), s.end()) - s.begin();
        // Column nearest to the drawn centre, and a peak height of 0.58 full scale.
        const auto nearest =
            std::min_element(x.begin(), x.end(),
                             [&](double a, double b) {
                                 return std::fabs(a - c.centre) < std::fabs(b - c.centre);
                             }) -
            x.begin();
        EXPECT_EQ(peak, nearest) << c.u;
        EXPECT_LE(s[static_cast<std::size_t>(peak)], 170.0 + 0.58 * 4096 + 1e-9);
        // The centre can fall between two columns, so the highest sample may stay below the full
        // height.
        EXPECT_GT(s[static_cast<std::size_t>(peak)], 170.0 + 0.58 * 4096 * 0.8);
        EXPECT_DOUBLE_EQ(s.front(), 170.0);
    }
    EXPECT_EQ(simx0, 0.0);
}

TEST(Simulate, RampModeAdvancesAndUsesTheOffset) {
    const std::vector<double> x = wavelengthAxis();
    const std::vector<double> y(x.size(), 0.0);
    SimParams p;
    p.simulate = 785.0;
    p.simramp = true;
    double simx0 = 0.0;
    const std::vector<double> s = noisygauss(x, y, p, simx0, constant(0.9));
    EXPECT_NEAR(simx0, 0.001, 1e-15);
    // The assignment resets the offset within the argument, so both calls start from 0; without it
    // this one would start at 0.001.
    const std::vector<double> r = simramp(x, y, p, simx0 = 0.0, constant(0.1));
    EXPECT_EQ(s, r); // ramp mode ignores the random source
}

TEST(Simulate, SpotIsNonNegativeAndCentredNearOffset) {
    SimParams p;
    p.simulate = 785.0;
    const Uniform01 rnd = seededUniform(7);
    for (int k = 0; k < 20; ++k) {
        const double xoff = -3.0 + 0.3 * k;
        const std::vector<double> img = noisygauss2d(20, 20, xoff, p, 0.0, -0.0084, rnd);
        ASSERT_EQ(img.size(), 400u);
        EXPECT_GE(*std::min_element(img.begin(), img.end()), 0.0);
        const SpotFit f = fit2dg(img, 20, 20, {2000.0, xoff, 0.0, 1.5, 3.0, 0.0});
        ASSERT_TRUE(f.ok);
        // A draw of 0 alone shifts the centre by 0.2, which leaves 0.05 for the effect of the
        // pixel noise.
        EXPECT_NEAR(f.coeff[kSpotX0], xoff, 0.25) << k;
        EXPECT_NEAR(f.coeff[kSpotY0], 0.0, 0.25) << k;
    }
}

TEST(Simulate, SpotExtremesOfTheRandomDraws) {
    // All draws at 0: height 0.98 * 0.58 * maxy, centre (xoff - 0.2, -0.2),
    // widths 4 * 1.4 / 3 and a uniform pixel factor 0.9.
    SimParams p;
    const std::vector<double> img = noisygauss2d(20, 20, 1.0, p, 0.0, -0.0084, constant(0.0));
    // The factor 0.9 is the same for each pixel here, so it folds into the amplitude: 2375.68 *
    // 0.98 * 0.9 = 2095.35.
    const double a = 0.58 * 4096 * 0.98 * 0.9, s = 4.0 * 1.4 / 3.0;
    const std::vector<double> expected = gauss2d(20, 20, a, 0.8, -0.2, s, s, 0.0);
    for (std::size_t i = 0; i < img.size(); ++i)
        EXPECT_NEAR(img[i], expected[i], 1e-9 * a);
}

TEST(Simulate, RampSpotSitsAtOffsetInColumns) {
    SimParams p;
    p.simramp = true;
    const double q1 = -0.0084;
    // simx0 = 0.0042 nm is half a column towards lower columns (q1 < 0).
    const std::vector<double> img = noisygauss2d(20, 20, 2.0, p, 0.0042, q1, constant(0.5));
    // 0.0042 / -0.0084 = -0.5 column, so the centre is 2.0 - 0.5 = 1.5.
    const std::vector<double> expected = gauss2d(20, 20, 0.58 * 4096, 1.5, 0.0, 2.5, 2.5, 0.0);
    for (std::size_t i = 0; i < img.size(); ++i)
        EXPECT_NEAR(img[i], expected[i], 1e-9);
}

TEST(Simulate, SeededSourceIsReproducibleAndInRange) {
    const Uniform01 a = seededUniform(42), b = seededUniform(42), d = defaultUniform();
    for (int k = 0; k < 1000; ++k) {
        const double u = a();
        // Equal numbers in lockstep also show that the two sources keep separate state; a shared
        // one would hand out successive draws.
        EXPECT_EQ(u, b());
        EXPECT_GE(u, 0.0);
        EXPECT_LT(u, 1.0);
        const double v = d();
        EXPECT_GE(v, 0.0);
        EXPECT_LT(v, 1.0);
    }
}

} // namespace
