/*
 * Pins down the Gaussian spot models and their least-squares fits on synthetic 20 x 20 patches.
 * The model tests compare pixels with the formula written out here; the fit tests then draw images
 * from those same models, so their known parameters hold only while the model tests pass.
 * Parameters keep one order: amplitude, x0, y0, the two widths, background and, for the rotated
 * spot, the angle.
 */
#include "analysis/fit2d.h"

#include <cmath>
#include <vector>

#include <Eigen/Dense>
#include <gtest/gtest.h>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The rotated model written out pixel by pixel, straight from its definition.
double rotPixel(int r, int c, const double* p) {
    // Column 10, row 10 is the origin, so a 20-pixel axis runs from -10 to 9 and x0 = 0.4 lies a
    // little towards column 11.
    const double x = c - 10, y = r - 10;
    // The inner fmod keeps the sign of the angle, so a quarter turn is added and the remainder
    // taken again to land in [0, pi/2): -2.0 gives -0.429, then 1.142. The widths are not swapped,
    // so the model repeats after a quarter turn.
    const double th = std::fmod(std::fmod(p[6], kPi / 2) + kPi / 2, kPi / 2);
    const double u = (x - p[1]) * std::cos(th) - (y - p[2]) * std::sin(th);
    const double v = (x - p[1]) * std::sin(th) + (y - p[2]) * std::cos(th);
    return p[0] * std::exp(-u * u / (2 * p[3] * p[3])) * std::exp(-v * v / (2 * p[4] * p[4])) +
           p[5];
}

TEST(SpotModel, AxisAlignedValuesInRowOrder) {
    const std::vector<double> m = gauss2d(20, 20, 2000.0, 0.4, -0.2, 1.5, 3.0, 170.0);
    ASSERT_EQ(m.size(), 400u);
    for (int r : {0, 7, 10, 19})
        for (int c : {0, 9, 10, 19}) {
            const double x = c - 10, y = r - 10;
            const double e = 2000.0 * std::exp(-(x - 0.4) * (x - 0.4) / 4.5) *
                                 std::exp(-(y + 0.2) * (y + 0.2) / 18.0) +
                             170.0;
            EXPECT_NEAR(m[static_cast<std::size_t>(r * 20 + c)], e, 1e-9 * e) << r << "," << c;
        }
}

TEST(SpotModel, RotatedValuesMatchTheDefinition) {
    const double cases[][7] = {
        {2000.0, 0.4, -0.2, 1.5, 3.0, 170.0, 0.5233333333333333},
        {1500.0, -3.0, 2.0, 0.3, 5.0, 10.0, 0.7}, // strongly elongated
        {1500.0, 1.0, 1.0, 0.15, 6.0, 0.0, 0.78}, // so narrow the short path is not taken
        {900.0, 0.0, 0.0, 2.0, 2.0, 100.0, -2.0}, // round, negative angle
        {900.0, 5.0, -4.0, 4.0, 1.0, 100.0, 7.5}, // angle beyond pi/2
    };
    for (const auto& p : cases) {
        const std::vector<double> m = rotgauss2d(20, 20, p[0], p[1], p[2], p[3], p[4], p[5], p[6]);
        for (int r = 0; r < 20; ++r)
            for (int c = 0; c < 20; ++c) {
                const double e = rotPixel(r, c, p);
                // The amplitude term gives an absolute floor: with zero background a pixel far
                // from the narrow spot is practically 0, where a purely relative tolerance would
                // demand too much.
                EXPECT_NEAR(m[static_cast<std::size_t>(r * 20 + c)], e, 1e-12 * p[0] + 1e-12 * e)
                    << "theta " << p[6] << " pixel " << r << "," << c;
            }
    }
}

TEST(SpotModel, AngleFoldsIntoQuarterTurn) {
    EXPECT_NEAR(foldTheta(-0.1), kPi / 2 - 0.1, 1e-15);
    EXPECT_EQ(foldTheta(kPi / 2), 0.0);
    EXPECT_NEAR(foldTheta(0.3 + 3 * kPi / 2), 0.3, 1e-14);
    EXPECT_EQ(foldTheta(0.0), 0.0);
    const std::vector<double> a = rotgauss2d(20, 20, 1000, 0.3, 0.1, 1.2, 3.1, 50, -0.1);
    const std::vector<double> b = rotgauss2d(20, 20, 1000, 0.3, 0.1, 1.2, 3.1, 50, kPi / 2 - 0.1);
    // Folding pi/2 to 0 leaves the widths in place, so this patch equals the unrotated one with
    // the same 1.2 and 3.1.
    const std::vector<double> c = rotgauss2d(20, 20, 1000, 0.3, 0.1, 1.2, 3.1, 50, kPi / 2);
    const std::vector<double> d = gauss2d(20, 20, 1000, 0.3, 0.1, 1.2, 3.1, 50);
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_NEAR(a[i], b[i], 1e-9);
        EXPECT_NEAR(c[i], d[i], 1e-9);
    }
}

TEST(SpotFit, NoiselessAxisAlignedSpot) {
    const std::vector<double> img = gauss2d(20, 20, 2000.0, 0.4, -0.2, 1.5, 3.0, 170.0);
    const SpotFit f = fit2dg(img, 20, 20, {2048.0, 0.0, 0.0, 1.5, 3.0, 170.0});
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.coeff.size(), 6u);
    EXPECT_NEAR(f.coeff[kSpotX0], 0.4, 1e-6);
    EXPECT_NEAR(f.coeff[kSpotY0], -0.2, 1e-6);
    EXPECT_NEAR(f.coeff[kSpotA], 2000.0, 1e-3);
    // The widths enter the model squared, so a fit may end on -1.5 as well as on 1.5.
    EXPECT_NEAR(std::fabs(f.coeff[kSpotSx]), 1.5, 1e-6);
    EXPECT_NEAR(std::fabs(f.coeff[kSpotSy]), 3.0, 1e-6);
    EXPECT_NEAR(f.coeff[kSpotB], 170.0, 1e-3);
    ASSERT_EQ(f.covar.rows(), 6);
    ASSERT_EQ(f.covar.cols(), 6);
    EXPECT_LT(f.stderror(kSpotX0), 1e-6);
}

// The start vector is the previous spot's result; after the patch has moved it
// can lie several spot widths away. The fit must still find the spot (or say
// it failed), never settle on the background beside it.
TEST(SpotFit, FindsSpotFromStartSeveralWidthsAway) {
    for (double truex : {-2.0, -0.7, 0.0, 1.3, 2.0}) {
        // With a width of 1.5 along x, an offset of 4 columns starts 2.7 widths from the spot,
        // where little of its signal is left.
        for (double offset : {-4.0, -3.0, 3.0, 4.0}) {
            const std::vector<double> img = gauss2d(20, 20, 2000.0, truex, 0.5, 1.5, 3.0, 170.0);
            const SpotFit f = fit2dg(img, 20, 20, {1500.0, truex + offset, 1.0, 1.6, 2.5, 170.0});
            ASSERT_TRUE(f.ok) << "true x0 " << truex << ", start offset " << offset;
            EXPECT_NEAR(f.coeff[kSpotX0], truex, 1e-4) << "start offset " << offset;
        }
    }
}

TEST(SpotFit, RotatedSpot) {
    const std::vector<double> img = rotgauss2d(20, 20, 1800.0, -0.7, 0.9, 1.6, 3.2, 150.0, 0.35);
    const SpotFit f =
        fit2dgrot(img, 20, 20, {2048.0, 0.0, 0.0, 1.5, 3.0, 170.0, 0.5233333333333333});
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.coeff.size(), 7u);
    EXPECT_NEAR(f.coeff[kSpotX0], -0.7, 1e-6);
    EXPECT_NEAR(f.coeff[kSpotY0], 0.9, 1e-6);
    // The angle is determined only up to quarter turns, so it is folded before the comparison.
    EXPECT_NEAR(foldTheta(f.coeff[kSpotTheta]), 0.35, 1e-6);
    EXPECT_EQ(f.covar.rows(), 7);
}

// Covariance against inverse(J^T J) * s^2 with the analytic Jacobian.
TEST(SpotFit, CovarianceIsScaledInverseNormalMatrix) {
    std::vector<double> img = gauss2d(20, 20, 1500.0, 0.25, 0.6, 1.7, 2.6, 160.0);
    unsigned s = 12345;
    for (double& v : img) { // deterministic pseudo-noise of a few counts
        s = s * 1103515245u + 12345u;
        // The remainder is 0 to 2000, which maps to -5 to +5 in steps of 0.005.
        v += ((s >> 8) % 2001) / 200.0 - 5.0;
    }
    const SpotFit f = fit2dg(img, 20, 20, {1400.0, 0.0, 0.0, 1.5, 3.0, 170.0});
    ASSERT_TRUE(f.ok);
    const double a = f.coeff[0], x0 = f.coeff[1], y0 = f.coeff[2], sx = f.coeff[3], sy = f.coeff[4],
                 b = f.coeff[5];
    // One row per pixel in the image's row order, one column per parameter in the order of coeff;
    // another order would compare the wrong covariance entries.
    Eigen::MatrixXd J(400, 6);
    double ssr = 0.0;
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 20; ++c) {
            const double dx = c - 10 - x0, dy = r - 10 - y0;
            const double e = std::exp(-dx * dx / (2 * sx * sx) - dy * dy / (2 * sy * sy));
            const int i = r * 20 + c;
            J(i, 0) = e;
            J(i, 1) = a * e * dx / (sx * sx);
            J(i, 2) = a * e * dy / (sy * sy);
            J(i, 3) = a * e * dx * dx / (sx * sx * sx);
            J(i, 4) = a * e * dy * dy / (sy * sy * sy);
            J(i, 5) = 1.0;
            const double res = a * e + b - img[static_cast<std::size_t>(i)];
            ssr += res * res;
        }
    // 400 pixels less 6 fitted parameters leave 394 degrees of freedom for the residual variance.
    // Entries are compared relative to the root of the two diagonal ones, because an off-diagonal
    // entry can be close to 0.
    const Eigen::MatrixXd expected = (J.transpose() * J).inverse() * (ssr / (400 - 6));
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
            EXPECT_NEAR(f.covar(i, j), expected(i, j),
                        1e-3 * std::sqrt(expected(i, i) * expected(j, j)))
                << i << "," << j;
    EXPECT_NEAR(f.stderror(kSpotX0), std::sqrt(expected(1, 1)), 1e-3 * std::sqrt(expected(1, 1)));
}

TEST(SpotFit, FailureKeepsStartVectorAndZeroCovariance) {
    std::vector<double> img = gauss2d(20, 20, 2000.0, 0.4, -0.2, 1.5, 3.0, 170.0);
    // Index 205 is row 10, column 5; one NaN sample has to fail the whole fit.
    img[205] = std::nan("");
    const std::vector<double> start6{2048.0, 0.0, 0.0, 1.5, 3.0, 170.0};
    const std::vector<double> start7{2048.0, 0.0, 0.0, 1.5, 3.0, 170.0, 0.52};
    struct Case {
        SpotFit f;
        std::vector<double> start;
    } cases[] = {
        {fit2dg(img, 20, 20, start6), start6},
        {fit2dgrot(img, 20, 20, start7), start7},
        {fit2dg(gauss2d(20, 20, 1, 0, 0, 1, 1, 0), 20, 20, start7), start7}, // wrong length
        {fit2dgrot(gauss2d(20, 20, 1, 0, 0, 1, 1, 0), 20, 20, start6), start6},
        {fit2dg(std::vector<double>(399, 1.0), 20, 20, start6), start6}, // wrong image size
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(c.f.ok);
        // The start vector comes back exactly, even when its length is wrong for the fit, and the
        // covariance takes its size from that length.
        EXPECT_EQ(c.f.coeff, c.start);
        const auto n = static_cast<Eigen::Index>(c.start.size());
        ASSERT_EQ(c.f.covar.rows(), n);
        ASSERT_EQ(c.f.covar.cols(), n);
        EXPECT_TRUE((c.f.covar.array() == 0.0).all());
    }
}

TEST(SpotFit, FlatImageGivesInfiniteCovariance) {
    // A flat patch cannot tell the spot's position: the fit converges on the
    // background but the covariance cannot be formed.
    const std::vector<double> img(400, 170.0);
    // At amplitude 0 the model no longer depends on centre or widths, so those columns of the
    // Jacobian vanish and the normal matrix is singular. A true ok therefore does not promise
    // finite errors.
    const SpotFit f = fit2dg(img, 20, 20, {0.0, 0.0, 0.0, 1.5, 3.0, 100.0});
    ASSERT_TRUE(f.ok);
    EXPECT_NEAR(f.coeff[kSpotB], 170.0, 1e-6);
    EXPECT_TRUE(std::isinf(f.covar(kSpotX0, kSpotX0)));
    EXPECT_TRUE(std::isinf(f.stderror(kSpotX0)));
}

} // namespace
