#include "analysis/scale.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

const std::vector<double> kQcal{792.294203, -0.00844491786, -1.2002195e-07, 0.0};

TEST(Scale, PolynomialFromColumnZero) {
    EXPECT_DOUBLE_EQ(scalex(kQcal, 0.0), 792.294203);
    const double x = 1296.25;
    const double expected =
        792.294203 - 0.00844491786 * x - 1.2002195e-07 * x * x + 3e-12 * x * x * x;
    EXPECT_NEAR(scalex({792.294203, -0.00844491786, -1.2002195e-07, 3e-12}, x), expected, 1e-10);
    // The three-coefficient default behaves as a cubic term of zero.
    EXPECT_DOUBLE_EQ(scalex({792.294203, -0.00844491786, -1.2002195e-07}, 100.0),
                     scalex(kQcal, 100.0));
}

TEST(Scale, ColumnOfWavelengthInvertsTheWholeScale) {
    // Raw wavelengths of columns 2000.4 and 37.25 worked out by hand.
    EXPECT_NEAR(columnOfWavelength(kQcal, 774.920709458533, 1000.0), 2000.4, 1e-6);
    EXPECT_NEAR(columnOfWavelength(kQcal, 791.979463271758, 2500.0), 37.25, 1e-6);
    // The linear term alone would put 774.920709 nm most of a column away.
    EXPECT_GT(std::fabs((774.920709458533 - 792.294203) / -0.00844491786 - 2000.4), 0.5);
    // A flat scale has no inverse.
    EXPECT_TRUE(std::isnan(columnOfWavelength({780.0, 0.0, 0.0, 0.0}, 779.0, 10.0)));
}

TEST(Scale, RangeTakesColumnOnePastTheWindow) {
    const WaveRange r = waverange(kQcal, 0, 2591);
    EXPECT_DOUBLE_EQ(r.maxlambda, scalex(kQcal, 0.0));
    EXPECT_DOUBLE_EQ(r.minlambda, scalex(kQcal, 2592.0));
    EXPECT_GT(std::fabs(r.minlambda - scalex(kQcal, 2591.0)), 0.008);
    EXPECT_LT(r.minlambda, r.maxlambda);

    const WaveRange z = waverange(kQcal, 1000, 255);
    EXPECT_DOUBLE_EQ(z.maxlambda, scalex(kQcal, 1000.0));
    EXPECT_DOUBLE_EQ(z.minlambda, scalex(kQcal, 1256.0));
}

TEST(Scale, DriftIsZeroAtCalibrationTemperature) {
    struct Case {
        double dcol, temp, calib, expected;
    } cases[] = {
        {0.37, 23.5, 23.5, 0.0},
        {0.37, 24.5, 23.5, 0.37},
        {-1.2, 19.0, 21.0, 2.4},
        {0.0, 40.0, 20.0, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(CorrectDriftTemp(c.dcol, c.temp, c.calib), c.expected);
}

TEST(Scale, LittrowTermsAt780nm) {
    // Centre 780 nm: lambda_c = 7.8e-4 mm, sin = 0.702.
    const GratingTerms g = gratingTerms(770.0, 790.0, -0.0084, 1800.0, 5.2e-07, 0.1, 2.2e-06);
    EXPECT_NEAR(g.lambdac_mm, 7.8e-4, 1e-15);
    EXPECT_NEAR(g.sinlittrow, 0.702, 1e-12);
    EXPECT_NEAR(g.littrow, 0.7782019, 1e-7);
    EXPECT_NEAR(g.coslittrow, std::sqrt(1.0 - 0.702 * 0.702), 1e-12);
    // tco * focal * grating * lambda_c / (cos * pixel) = 7.3008e-8 / (0.712180 * 2.2e-6)
    EXPECT_NEAR(g.dcol_dT_grating, -0.0465974, 1e-6);
    const GratingTerms pos = gratingTerms(770.0, 790.0, 0.0084, 1800.0, 5.2e-07, 0.1, 2.2e-06);
    EXPECT_DOUBLE_EQ(pos.dcol_dT_grating, -g.dcol_dT_grating);
}

} // namespace
