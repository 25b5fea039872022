/*
 * Fits a Gaussian on a constant background to a window around the highest sample of a row.
 * fitmygz() chooses the window and the start values and runs lmfitNormal() with the analytic
 * Jacobian; if that reports info 0, lmfit() repeats the fit from residuals alone. The parameter
 * order height, centre, sigma, background is shared by the callbacks, the start values and the
 * reading of the results, so it can only be changed in all of them together.
 */
#include "analysis/fit1d.h"

#include <algorithm>
#include <cmath>

#include "analysis/lmfit.h"
#include "analysis/lmnormal.h"

double gauss(double x, double a, double x0, double sigma, double b) {
    const double d = x - x0;
    return a * std::exp(-d * d / (2.0 * sigma * sigma)) + b;
}

namespace {

struct LineData {
    const double* x;
    const double* y;
};

bool lineResiduals(const void* ctx, int m, int, const double* p, double* fvec) {
    const LineData* d = static_cast<const LineData*>(ctx);
    const double a = p[0], x0 = p[1], b = p[3];
    // Sigma enters only as its square, so the residuals are the same for either sign and the
    // solver may end on a negative width.
    const double k = -1.0 / (2.0 * p[2] * p[2]);
    for (int i = 0; i < m; ++i) {
        const double dx = d->x[i] - x0;
        fvec[i] = a * std::exp(dx * dx * k) + b - d->y[i];
    }
    return true;
}

// Residuals and, when jac is not null, the analytic Jacobian (column-major):
// with e = exp(-d^2 / (2 s^2)), d = x - x0, the columns are e, a e d / s^2,
// a e d^2 / s^3 and 1.
bool lineResidualsJac(const void* ctx, int m, int, const double* p, double* fvec, double* jac) {
    const LineData* d = static_cast<const LineData*>(ctx);
    const double a = p[0], x0 = p[1], s = p[2], b = p[3];
    const double k = -1.0 / (2.0 * s * s);
    if (jac == nullptr) {
        for (int i = 0; i < m; ++i) {
            const double dx = d->x[i] - x0;
            fvec[i] = a * std::exp(dx * dx * k) + b - d->y[i];
        }
        return true;
    }
    const double is2 = 1.0 / (s * s), is3 = is2 / s;
    for (int i = 0; i < m; ++i) {
        const double dx = d->x[i] - x0;
        const double e = std::exp(dx * dx * k);
        const double ae = a * e;
        fvec[i] = ae + b - d->y[i];
        jac[i] = e;
        jac[m + i] = ae * dx * is2;
        jac[2 * m + i] = ae * dx * dx * is3;
        jac[3 * m + i] = 1.0;
    }
    return true;
}

LineFit failed(double bgnd) {
    LineFit f;
    f.ok = false;
    f.centre = 0.0;
    f.uncertainty = 999.0;
    f.width = 999.0;
    f.height = 1.0;
    f.background = bgnd;
    return f;
}

} // namespace

LineFit fitmygz(const double* x, const double* y, std::size_t n, int dx, double bgnd) {
    // The smallest allowed row leaves one sample to search: with dx = 5 and n = 11 that is index
    // 5.
    if (dx < 0 || n < 2 * static_cast<std::size_t>(dx) + 1) return failed(bgnd);
    const std::size_t d = static_cast<std::size_t>(dx);
    // Largest sample away from both ends, then its first occurrence anywhere.
    const double p = *std::max_element(y + d, y + (n - d));
    // An equal value within the first dx samples is found first and moves the window there, which
    // is why lo is clamped at 0.
    const std::size_t i = static_cast<std::size_t>(std::find(y, y + n, p) - y);
    const std::size_t lo = i > d ? i - d : 0;
    // The upper end is exclusive and at most n - 2: a peak at 50 with dx = 10 in a row of 200 uses
    // samples 40 to 59.
    const std::size_t hi = std::min(i + d, n >= 2 ? n - 2 : 0);
    // This also catches dx = 0, where the window is empty.
    if (hi <= lo) return failed(bgnd);
    const int m = static_cast<int>(hi - lo);

    const double xl = x[i > 0 ? i - 1 : 0];
    const double xr = x[i + 1 < n ? i + 1 : n - 1];
    // The width starts at the distance between the peak's two neighbours, about two sample steps;
    // the absolute value allows x to run downwards.
    double par[4] = {p, x[i], std::fabs(xr - xl), bgnd};
    double cov[16];
    LineData data{x + lo, y + lo};
    // The first solver works in par itself, so the start values are kept for the second attempt.
    const double start[4] = {par[0], par[1], par[2], par[3]};
    LmOutcome r = lmfitNormal(lineResidualsJac, &data, m, 4, par, cov);
    if (r.info == 0) {
        // The normal matrix lost positive definiteness (a flat window, a width
        // that collapsed): the QR-based solver decides from the same start.
        for (int k = 0; k < 4; ++k)
            par[k] = start[k];
        r = lmfit(lineResiduals, &data, m, 4, par, cov);
    }
    if (!r.ok) return failed(bgnd);

    LineFit f;
    f.ok = true;
    f.centre = par[1];
    // The diagonal element of parameter 1 is the variance of the centre.
    f.uncertainty = std::sqrt(cov[1 * 4 + 1]);
    f.width = par[2];
    f.height = par[0];
    f.background = par[3];
    return f;
}

LineFit fitmygz(const std::vector<double>& x, const std::vector<double>& y, int dx, double bgnd) {
    // With vectors of unequal length the surplus of the longer one is ignored.
    return fitmygz(x.data(), y.data(), std::min(x.size(), y.size()), dx, bgnd);
}
