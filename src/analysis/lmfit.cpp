#include "analysis/lmfit.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include <cminpack.h>

namespace {

struct Thunk {
    ResidualFn fn;
    const void* ctx;
};

// A residual that is not finite (a NaN pixel, a width that collapsed to zero)
// ends the fit as failed instead of steering the solver with NaN.
int thunk(void* p, int m, int n, const double* x, double* fvec, int /*iflag*/) {
    const Thunk* t = static_cast<const Thunk*>(p);
    if (!t->fn(t->ctx, m, n, x, fvec)) return -1;
    int finite = 1; // v - v is 0 for finite v, NaN otherwise; this loop vectorises
    for (int i = 0; i < m; ++i)
        finite &= (fvec[i] - fvec[i]) == 0.0;
    return finite ? 0 : -1;
}

// Work arrays, kept per thread so that repeated fits do not allocate.
struct Workspace {
    std::vector<double> fvec, fjac, wa4;
    void resize(int m, int n) {
        const std::size_t mm = static_cast<std::size_t>(m);
        if (fvec.size() < mm) fvec.resize(mm);
        if (wa4.size() < mm) wa4.resize(mm);
        if (fjac.size() < mm * static_cast<std::size_t>(n))
            fjac.resize(mm * static_cast<std::size_t>(n));
    }
};

void fillInf(double* covar, int n) {
    for (int k = 0; k < n * n; ++k)
        covar[k] = std::numeric_limits<double>::infinity();
}

// covar = P R^-1 R^-T P^T * scale from the QR factor lmdif leaves in fjac.
void covariance(const double* fjac, int ldfjac, const int* ipvt, int n, double scale,
                double* covar) {
    double rinv[kMaxFitParams][kMaxFitParams] = {};
    // Inverse of the upper triangular R (column-major in fjac), by back substitution.
    for (int j = 0; j < n; ++j) {
        if (fjac[j + j * ldfjac] == 0.0) {
            fillInf(covar, n);
            return;
        }
    }
    for (int j = n - 1; j >= 0; --j) {
        rinv[j][j] = 1.0 / fjac[j + j * ldfjac];
        for (int i = j - 1; i >= 0; --i) {
            double s = 0.0;
            for (int k = i + 1; k <= j; ++k)
                s += fjac[i + k * ldfjac] * rinv[k][j];
            rinv[i][j] = -s / fjac[i + i * ldfjac];
        }
    }
    for (int a = 0; a < n; ++a) {
        for (int b = 0; b < n; ++b) {
            double s = 0.0;
            for (int k = (a > b ? a : b); k < n; ++k)
                s += rinv[a][k] * rinv[b][k];
            const int pa = ipvt[a] - 1, pb = ipvt[b] - 1;
            covar[pa * n + pb] = s * scale;
        }
    }
    for (int k = 0; k < n * n; ++k) {
        if (std::isnan(covar[k])) {
            fillInf(covar, n);
            return;
        }
    }
}

} // namespace

LmOutcome lmfit(ResidualFn fn, const void* ctx, int m, int n, double* p, double* covar) {
    LmOutcome out;
    if (n < 1 || n > kMaxFitParams || m < n) {
        fillInf(covar, n > 0 && n <= kMaxFitParams ? n : 0);
        return out;
    }
    thread_local Workspace ws;
    ws.resize(m, n);
    double diag[kMaxFitParams], qtf[kMaxFitParams], wa1[kMaxFitParams], wa2[kMaxFitParams],
        wa3[kMaxFitParams];
    int ipvt[kMaxFitParams];
    Thunk t{fn, ctx};
    const double tol = 1.49012e-08;
    out.info =
        lmdif(thunk, &t, m, n, p, ws.fvec.data(), tol, tol, 0.0, 200 * (n + 1), DBL_EPSILON, diag,
              1, 100.0, 0, &out.nfev, ws.fjac.data(), m, ipvt, qtf, wa1, wa2, wa3, ws.wa4.data());
    out.ok = out.info >= 1 && out.info <= 4;
    for (int k = 0; k < n; ++k)
        if (!std::isfinite(p[k])) out.ok = false;
    double ssr = 0.0;
    for (int i = 0; i < m; ++i)
        ssr += ws.fvec[static_cast<std::size_t>(i)] * ws.fvec[static_cast<std::size_t>(i)];
    out.ssr = ssr;
    if (!out.ok || m <= n)
        fillInf(covar, n);
    else
        covariance(ws.fjac.data(), m, ipvt, n, ssr / (m - n), covar);
    return out;
}
