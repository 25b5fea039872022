// The fits' Levenberg-Marquardt solver: convergence, covariance and the ways
// it fails.
#include "analysis/lmfit.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

namespace {

bool expResiduals(const void* ctx, int m, int, const double* p, double* f) {
    const std::vector<double>& y = *static_cast<const std::vector<double>*>(ctx);
    for (int i = 0; i < m; ++i)
        f[i] = p[0] * std::exp(-p[1] * i) + p[2] - y[static_cast<std::size_t>(i)];
    return true;
}

TEST(LmFit, ExponentialDecayWithCovariance) {
    std::vector<double> y;
    for (int i = 0; i < 30; ++i)
        y.push_back(5.0 * std::exp(-0.3 * i) + 1.0 + 0.01 * ((i * 7) % 5 - 2));
    double p[3] = {1.0, 0.1, 0.0}, cov[9];
    const LmOutcome o = lmfit(expResiduals, &y, 30, 3, p, cov);
    ASSERT_TRUE(o.ok) << o.info;
    EXPECT_NEAR(p[0], 5.0, 0.02);
    EXPECT_NEAR(p[1], 0.3, 0.002);
    EXPECT_NEAR(p[2], 1.0, 0.01);
    EXPECT_LE(o.nfev, 200 * 4);
    // A positive definite, symmetric covariance scaled by the residual variance.
    for (int k = 0; k < 3; ++k)
        EXPECT_GT(cov[k * 3 + k], 0.0);
    EXPECT_NEAR(cov[1], cov[3], 1e-12 * std::sqrt(cov[0] * cov[4]));
}

int calls = 0;
// Minimum at p -> -infinity: every step gains a constant factor, so neither
// the ftol nor the xtol test is ever met and the evaluation limit ends the fit.
bool runaway(const void*, int m, int, const double* p, double* f) {
    ++calls;
    for (int i = 0; i < m; ++i)
        f[i] = std::exp(p[0]) * (i + 1);
    return true;
}

TEST(LmFit, EvaluationLimitAndBadInputFail) {
    {
        double p[1] = {0.0}, cov[1] = {0.0};
        calls = 0;
        const LmOutcome o = lmfit(runaway, nullptr, 2, 1, p, cov);
        EXPECT_FALSE(o.ok);
        EXPECT_EQ(o.info, 5);
        EXPECT_GE(o.nfev, 400);
        EXPECT_LE(o.nfev, 402);
        EXPECT_EQ(o.nfev, calls);
        EXPECT_TRUE(std::isinf(cov[0]));
    }
    double q[3] = {1, 2, 3}, c3[9];
    const LmOutcome tooFew = lmfit(expResiduals, nullptr, 2, 3, q, c3);
    EXPECT_FALSE(tooFew.ok);
    EXPECT_EQ(tooFew.info, 0);
    EXPECT_TRUE(std::isinf(c3[4]));
}

bool refuse(const void*, int, int, const double*, double*) {
    return false;
}

TEST(LmFit, RefusedOrNonFiniteResidualsAbort) {
    double p[2] = {1, 1}, cov[4];
    const LmOutcome o = lmfit(refuse, nullptr, 10, 2, p, cov);
    EXPECT_FALSE(o.ok);
    EXPECT_TRUE(std::isinf(cov[0]));
    // A NaN sample ends the fit as failed instead of steering it.
    std::vector<double> y(10, 1.0);
    y[4] = std::nan("");
    double q[3] = {1.0, 0.1, 0.0}, c3[9];
    EXPECT_FALSE(lmfit(expResiduals, &y, 10, 3, q, c3).ok);
}

TEST(LmFit, ExactFitWithAsManySamplesAsParameters) {
    // m == n: the solution is exact but the residual variance is undefined.
    std::vector<double> y{6.0, 5.0 * std::exp(-0.3) + 1.0, 5.0 * std::exp(-0.6) + 1.0};
    double p[3] = {4.0, 0.2, 0.5}, cov[9];
    const LmOutcome o = lmfit(expResiduals, &y, 3, 3, p, cov);
    ASSERT_TRUE(o.ok);
    EXPECT_NEAR(p[0], 5.0, 1e-6);
    EXPECT_NEAR(p[1], 0.3, 1e-6);
    EXPECT_TRUE(std::isinf(cov[0]));
}

} // namespace
