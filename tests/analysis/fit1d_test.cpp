#include "analysis/fit1d.h"

#include <array>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct Spectrum {
    std::vector<double> x, y;
};

// 2592 columns with a background and any number of Gaussian lines.
Spectrum spectrum(double bgnd, std::initializer_list<std::array<double, 3>> lines,
                  std::size_t n = 2592) {
    Spectrum s;
    for (std::size_t i = 0; i < n; ++i) {
        const double x = static_cast<double>(i);
        double y = bgnd;
        for (const auto& l : lines)
            y += gauss(x, l[0], l[1], l[2], 0.0);
        s.x.push_back(x);
        s.y.push_back(y);
    }
    return s;
}

TEST(Gauss, ModelValues) {
    EXPECT_DOUBLE_EQ(gauss(3.0, 2.0, 3.0, 1.5, 7.0), 9.0);
    EXPECT_NEAR(gauss(4.5, 2.0, 3.0, 1.5, 0.0), 2.0 * std::exp(-0.5), 1e-15);
    EXPECT_DOUBLE_EQ(gauss(4.5, 2.0, 3.0, -1.5, 1.0), gauss(4.5, 2.0, 3.0, 1.5, 1.0));
}

TEST(LineFit, CleanLineGivesCentreAndBackground) {
    const Spectrum s = spectrum(170.0, {{2000.0, 1000.3, 1.5}});
    const LineFit f = fitmygz(s.x, s.y, 20, 150.0);
    ASSERT_TRUE(f.ok);
    EXPECT_NEAR(f.centre, 1000.3, 1e-6);
    EXPECT_NEAR(f.background, 170.0, 1e-4);
    EXPECT_NEAR(f.height, 2000.0, 1e-3);
    EXPECT_NEAR(std::fabs(f.width), 1.5, 1e-6);
    EXPECT_LT(f.uncertainty, 1e-6);
    EXPECT_GE(f.uncertainty, 0.0);
}

TEST(LineFit, UncertaintyReflectsNoise) {
    Spectrum s = spectrum(170.0, {{2000.0, 700.6, 1.8}});
    // Deterministic +-20 counts of alternating noise.
    for (std::size_t i = 0; i < s.y.size(); ++i)
        s.y[i] += (i % 2 ? 20.0 : -20.0) * ((i % 7) / 6.0);
    const LineFit f = fitmygz(s.x, s.y, 20, 170.0);
    ASSERT_TRUE(f.ok);
    EXPECT_NEAR(f.centre, 700.6, 0.05);
    EXPECT_GT(f.uncertainty, 1e-4);
    EXPECT_LT(f.uncertainty, 0.05);
}

TEST(LineFit, PeaksNearTheEndsAreIgnored) {
    struct Case {
        double edgeCentre; // a brighter line inside the first or last 20 samples
    } cases[] = {{10.0}, {2585.0}};
    for (const Case& c : cases) {
        const Spectrum s = spectrum(170.0, {{3000.0, c.edgeCentre, 1.5}, {1500.0, 800.2, 1.5}});
        const LineFit f = fitmygz(s.x, s.y, 20, 170.0);
        ASSERT_TRUE(f.ok) << c.edgeCentre;
        EXPECT_NEAR(f.centre, 800.2, 1e-4) << c.edgeCentre;
    }
}

TEST(LineFit, EqualSampleAmongFirstSamplesDecidesTheWindow) {
    // Two identical lines, at 12 (inside the excluded first 20) and at 600:
    // the maximum is searched away from the ends, but the window is built
    // around its first occurrence.
    const Spectrum s = spectrum(170.0, {{1500.0, 12.0, 1.5}, {1500.0, 600.0, 1.5}});
    ASSERT_EQ(s.y[12], s.y[600]);
    const LineFit f = fitmygz(s.x, s.y, 20, 170.0);
    ASSERT_TRUE(f.ok);
    EXPECT_NEAR(f.centre, 12.0, 1e-6);
}

TEST(LineFit, WindowNeverTakesTheLastTwoSamples) {
    // Line just inside the search range at the right end: the window is cut
    // at N - 2, so the two last (here wildly wrong) samples do not matter.
    Spectrum s = spectrum(170.0, {{2000.0, 2571.0, 1.5}});
    s.y[2590] = 1e6;
    s.y[2591] = -1e6;
    const LineFit f = fitmygz(s.x, s.y, 20, 170.0);
    ASSERT_TRUE(f.ok);
    EXPECT_NEAR(f.centre, 2571.0, 1e-4);
}

TEST(LineFit, PositionsNeedNotBeColumns) {
    // Works on any abscissa: here a wavelength axis falling with the column.
    Spectrum s;
    for (int i = 0; i < 400; ++i) {
        const double x = 790.0 - 0.0085 * i;
        s.x.push_back(x);
        s.y.push_back(gauss(x, 1800.0, 789.0, 0.015, 100.0));
    }
    const LineFit f = fitmygz(s.x, s.y, 20, 100.0);
    ASSERT_TRUE(f.ok);
    EXPECT_NEAR(f.centre, 789.0, 1e-8);
    EXPECT_NEAR(std::fabs(f.width), 0.015, 1e-8);
}

TEST(LineFit, FailureResult) {
    struct Case {
        std::size_t n;
        bool nanSample;
    } cases[] = {{30, false}, {3, false}, {0, false}, {2592, true}};
    for (const Case& c : cases) {
        Spectrum s = spectrum(170.0, {{2000.0, c.n / 2.0, 1.5}}, c.n);
        if (c.nanSample) s.y[c.n / 2 + 3] = std::nan("");
        const LineFit f = fitmygz(s.x, s.y, 20, 123.0);
        EXPECT_FALSE(f.ok) << c.n;
        EXPECT_EQ(f.centre, 0.0);
        EXPECT_EQ(f.uncertainty, 999.0);
        EXPECT_EQ(f.width, 999.0);
        EXPECT_EQ(f.height, 1.0);
        EXPECT_EQ(f.background, 123.0);
    }
}

} // namespace
