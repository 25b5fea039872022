#include "measure/peak_logic.h"

#include "analysis/fit2d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

TEST(PeakLogic, SaturationIsFullScaleMinusOne) {
    EXPECT_TRUE(peak::isSaturated(4095, 4096));
    EXPECT_FALSE(peak::isSaturated(4094, 4096));
}

TEST(PeakLogic, MaximumIgnoresTheEnds) {
    std::vector<double> y(100, 170.0);
    y[5] = 4000;  // within the first 10: not used
    y[95] = 3900; // within the last 10: not used
    y[40] = 900;
    y[60] = 900; // equal later value: the first occurrence wins
    const auto m = peak::maxWithoutEnds(y, 10);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->index, 40);
    EXPECT_DOUBLE_EQ(m->value, 900);
    EXPECT_FALSE(peak::maxWithoutEnds(std::vector<double>(20, 1.0), 10));
}

struct SpotCase {
    double a, x0, y0, sx, sy, b, varx0;
    bool accepted;
};

class SpotAcceptance : public ::testing::TestWithParam<SpotCase> {};

TEST_P(SpotAcceptance, Rules) {
    const SpotCase c = GetParam();
    const std::vector<double> coeff{c.a, c.x0, c.y0, c.sx, c.sy, c.b};
    // 20 x 20 patch: pixel centres -10 ... 9 both ways.
    EXPECT_EQ(peak::acceptSpotFit(coeff, c.varx0, 4096, 10, 10), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SpotAcceptance,
    ::testing::Values(SpotCase{2000, 9.4, 0, 1.5, 3, 170, 81.0, true}, // near the right edge, se 9
                      SpotCase{2000, -10.4, 0, 1.5, 3, 170, 1, true},  // near the left edge
                      SpotCase{2000, 9.6, 0, 1.5, 3, 170, 1, false},   // off the patch's right
                      SpotCase{2000, -10.6, 0, 1.5, 3, 170, 1, false}, // off its left
                      SpotCase{2000, 14.0, 0, 1.5, 3, 170, 1, false},  // well off
                      SpotCase{2000, 1, 9.4, 1.5, 3, 170, 1, true},    // top and bottom rows
                      SpotCase{2000, 1, -10.4, 1.5, 3, 170, 1, true},  //
                      SpotCase{2000, 1, -18.7, 1.5, 3, 170, 1, false}, // fits to noise seen
                      SpotCase{2000, 1, -118, 1.5, 3, 170, 1, false},  // on a spot-less patch
                      SpotCase{2000, 1, 9.6, 1.5, 3, 170, 1, false},   //
                      SpotCase{2000, 1, 0, -1.5, -3, 170, 1, true},    // sign of a width is free
                      SpotCase{2000, 1, 0, 0.0, 3, 170, 1, false},     // zero width
                      SpotCase{2000, 1, 0, 1.5, 0.0, 170, 1, false},   //
                      SpotCase{2000, 1, 0, 25.0, 3, 170, 1, false},    // wider than the patch
                      SpotCase{2000, 1, 0, 1.5, 21.0, 170, 1, false},  //
                      SpotCase{2000, 1, 0, 1.5, 3, 170, 100.0, false}, // se exactly h
                      SpotCase{2000, 1, 0, 1.5, 3, 170, -4.0, true},   // |variance| is used
                      SpotCase{4600, 1, 0, 1.5, 3, 170, 1, false},     // a >= 1.1 maxy
                      SpotCase{-10, 1, 0, 1.5, 3, -20, 1, false},      // a <= 0
                      SpotCase{150, 1, 0, 1.5, 3, 170, 1, false},      // a below background
                      SpotCase{2000, 1, 0, 1.5, 3, 170, 1.0 / 0.0, false} // infinite covariance
                      ));

TEST(PeakLogic, RowStepsTowardsTheSpot) {
    // 0.6 rows above: one row up; 0.6 below: one row down.
    EXPECT_EQ(peak::rowStepTowards(1000, 999.4, 20), 999);
    EXPECT_EQ(peak::rowStepTowards(1000, 1000.6, 20), 1001);
    // Close enough, or too far (12 rows): stays.
    EXPECT_FALSE(peak::rowStepTowards(1000, 1000.5, 20));
    EXPECT_FALSE(peak::rowStepTowards(1000, 1012.0, 20));
    EXPECT_FALSE(peak::rowStepTowards(1000, 1010.0, 20));
    EXPECT_EQ(peak::rowStepTowards(1000, 1009.9, 20), 1001);
}

TEST(PeakLogic, RowLimits) {
    EXPECT_EQ(peak::clampRow(5, 20, 1944), 10);
    EXPECT_EQ(peak::clampRow(1940, 20, 1944), 1934);
    EXPECT_EQ(peak::clampRow(1000, 20, 1944), 1000);
}

TEST(PeakLogic, PicometresPerPixel) {
    EXPECT_NEAR(peak::pmPerPixel({792.294203, -0.00844491786, -1.2e-7}), 8.44491786, 1e-9);
}

// What a user relies on from the acceptance of a spot fit: a fit that is
// accepted has found the spot where it is. A spot that lies off the patch
// (only its tail on it) or a patch of noise alone must be refused, never read
// at a made-up centre. The patch is 20 x 20 pixels, read around the brightest
// column, with orvemu's noise (dark 170, read noise 3 counts) and spot
// (sigma 1.5 by 3 pixels).
TEST(SpotAcceptanceProperty, AnAcceptedFitIsWhereTheSpotIs) {
    const int rows = 20, cols = 20, h = 10;
    std::mt19937 gen(7);
    std::normal_distribution<double> noise(0.0, 3.0);
    int accepted = 0, refused = 0;
    for (double x0 = -16.0; x0 <= 16.0; x0 += 0.25) {
        for (double a : {300.0, 2500.0}) {
            std::vector<double> img = gauss2d(rows, cols, a, x0, 0.3, 1.5, 3.0, 170.0);
            double mx = 0.0;
            for (double& v : img) {
                v = std::round(v + noise(gen));
                mx = std::max(mx, v);
            }
            // The cycle's start: amplitude from the patch maximum.
            const std::vector<double> start{mx - 170.0, 0.0, 0.0, 1.5, 3.0, 170.0};
            const SpotFit f = fit2dg(img, rows, cols, start);
            const bool ok = f.ok && f.coeff.size() >= 6 &&
                            peak::acceptSpotFit(f.coeff, f.covar(1, 1), 4096, h, rows / 2);
            if (!ok) {
                ++refused;
                // A spot well on the patch (where the cycle puts it) is read.
                EXPECT_GT(std::fabs(x0), 3.0) << "spot at x0 = " << x0 << " refused";
                continue;
            }
            ++accepted;
            EXPECT_NEAR(f.coeff[1], x0, 0.05) << "spot at x0 = " << x0 << ", height " << a;
        }
    }
    EXPECT_GT(accepted, 50);
    EXPECT_GT(refused, 0);
    // Noise alone is never a spot.
    for (int seed = 0; seed < 40; ++seed) {
        std::vector<double> img(static_cast<std::size_t>(rows * cols));
        double mx = 0.0;
        for (double& v : img) {
            v = std::round(170.0 + noise(gen));
            mx = std::max(mx, v);
        }
        const std::vector<double> start{mx - 170.0, 0.0, 0.0, 1.5, 3.0, 170.0};
        const SpotFit f = fit2dg(img, rows, cols, start);
        const bool ok = f.ok && f.coeff.size() >= 6 &&
                        peak::acceptSpotFit(f.coeff, f.covar(1, 1), 4096, h, rows / 2);
        EXPECT_FALSE(ok) << "noise patch " << seed << " accepted at x0 = " << f.coeff[1];
    }
}
