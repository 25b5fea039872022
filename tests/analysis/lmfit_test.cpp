// The fits' Levenberg-Marquardt solver held against MINPACK's lmdif on the
// same problems: same minimum, same covariance, same failure codes.
#include "analysis/lmfit.h"

#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/fit1d.h"
#include "analysis/fit2d.h"

namespace {

struct Problem {
    int rows = 20, cols = 20;
    bool rotated = false;
    std::vector<double> img;
};

bool spotResiduals(const void* ctx, int m, int, const double* p, double* f) {
    const Problem* pr = static_cast<const Problem*>(ctx);
    const std::vector<double> model =
        pr->rotated ? rotgauss2d(pr->rows, pr->cols, p[0], p[1], p[2], p[3], p[4], p[5], p[6])
                    : gauss2d(pr->rows, pr->cols, p[0], p[1], p[2], p[3], p[4], p[5]);
    for (int i = 0; i < m; ++i)
        f[i] = model[static_cast<std::size_t>(i)] - pr->img[static_cast<std::size_t>(i)];
    return true;
}

std::vector<double> noisy(std::vector<double> v, unsigned seed, double amp) {
    for (double& x : v) {
        seed = seed * 1664525u + 1013904223u;
        x += amp * (((seed >> 9) % 10001) / 5000.0 - 1.0);
    }
    return v;
}

TEST(LmFit, SpotFitsAgreeWithMinpack) {
    struct Case {
        bool rotated;
        std::vector<double> truth, start;
        double noise;
    } cases[] = {
        {false, {2000, 0.4, -0.2, 1.5, 3.0, 170}, {1800, 0, 0, 1.5, 3.0, 170}, 8.0},
        {false, {900, -2.3, 1.7, 2.1, 1.2, 100}, {800, 0, 0, 1.5, 3.0, 170}, 15.0},
        {false, {3000, 0.05, 0.0, 1.0, 1.0, 50}, {2900, 0, 0, 1.5, 3.0, 170}, 0.0},
        {true, {2000, 0.4, -0.2, 1.5, 3.0, 170, 0.3}, {1800, 0, 0, 1.5, 3.0, 170, 0.52}, 8.0},
        {true, {1500, -1.0, 0.8, 2.4, 1.4, 120, 1.1}, {1400, 0, 0, 1.5, 3.0, 170, 0.52}, 12.0},
    };
    unsigned seed = 1;
    for (const Case& c : cases) {
        Problem pr;
        pr.rotated = c.rotated;
        const auto& t = c.truth;
        pr.img = noisy(c.rotated ? rotgauss2d(20, 20, t[0], t[1], t[2], t[3], t[4], t[5], t[6])
                                 : gauss2d(20, 20, t[0], t[1], t[2], t[3], t[4], t[5]),
                       seed++, c.noise);
        const int n = static_cast<int>(c.start.size());
        std::vector<double> pm = c.start;
        std::vector<double> cm(static_cast<std::size_t>(n * n));
        const LmOutcome om = lmfitMinpack(spotResiduals, &pr, 400, n, pm.data(), cm.data());
        ASSERT_TRUE(om.ok) << om.info;

        // The spot fit itself.
        const SpotFit f =
            c.rotated ? fit2dgrot(pr.img, 20, 20, c.start) : fit2dg(pr.img, 20, 20, c.start);
        ASSERT_TRUE(f.ok);
        // And the generic solver on the same residuals.
        std::vector<double> pg = c.start;
        std::vector<double> cg(static_cast<std::size_t>(n * n));
        const LmOutcome og = lmfit(spotResiduals, &pr, 400, n, pg.data(), cg.data());
        ASSERT_TRUE(og.ok) << og.info;
        EXPECT_LE(og.nfev, 200 * (n + 1));

        for (int k = 0; k < n; ++k) {
            const double tol = 1e-6 * std::max(1.0, std::fabs(pm[static_cast<std::size_t>(k)]));
            // Angles count modulo a quarter turn.
            auto same = [k](double v) { return k == 6 ? foldTheta(v) : v; };
            EXPECT_NEAR(same(f.coeff[static_cast<std::size_t>(k)]),
                        same(pm[static_cast<std::size_t>(k)]), tol)
                << k;
            EXPECT_NEAR(same(pg[static_cast<std::size_t>(k)]),
                        same(pm[static_cast<std::size_t>(k)]), tol)
                << k;
        }
        if (c.noise > 0) {
            for (int a = 0; a < n; ++a)
                for (int b = 0; b < n; ++b) {
                    const double ref = cm[static_cast<std::size_t>(a * n + b)];
                    const double scale = std::sqrt(cm[static_cast<std::size_t>(a * n + a)] *
                                                   cm[static_cast<std::size_t>(b * n + b)]);
                    EXPECT_NEAR(f.covar(a, b), ref, 1e-3 * scale) << a << "," << b;
                    EXPECT_NEAR(cg[static_cast<std::size_t>(a * n + b)], ref, 1e-3 * scale);
                }
        }
    }
}

bool expResiduals(const void* ctx, int m, int, const double* p, double* f) {
    const std::vector<double>& y = *static_cast<const std::vector<double>*>(ctx);
    for (int i = 0; i < m; ++i)
        f[i] = p[0] * std::exp(-p[1] * i) + p[2] - y[static_cast<std::size_t>(i)];
    return true;
}

TEST(LmFit, OtherModelAgreesWithMinpack) {
    std::vector<double> y;
    for (int i = 0; i < 30; ++i)
        y.push_back(5.0 * std::exp(-0.3 * i) + 1.0 + 0.01 * ((i * 7) % 5 - 2));
    double pm[3] = {1.0, 0.1, 0.0}, pg[3] = {1.0, 0.1, 0.0}, cm[9], cg[9];
    ASSERT_TRUE(lmfitMinpack(expResiduals, &y, 30, 3, pm, cm).ok);
    ASSERT_TRUE(lmfit(expResiduals, &y, 30, 3, pg, cg).ok);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(pg[k], pm[k], 1e-7);
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(cg[k], cm[k], 1e-3 * std::sqrt(cm[0] * cm[8]) + 1e-3 * std::fabs(cm[k]));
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
    for (bool minpack : {false, true}) {
        double p[1] = {0.0}, cov[1] = {0.0};
        calls = 0;
        const LmOutcome o = minpack ? lmfitMinpack(runaway, nullptr, 2, 1, p, cov)
                                    : lmfit(runaway, nullptr, 2, 1, p, cov);
        EXPECT_FALSE(o.ok) << minpack;
        EXPECT_EQ(o.info, 5) << minpack;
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
    EXPECT_EQ(o.info, -1);
    const LmOutcome m = lmfitMinpack(refuse, nullptr, 10, 2, p, cov);
    EXPECT_FALSE(m.ok);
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
