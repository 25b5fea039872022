/*
 * Minimises a sum of squared residuals by trial steps held within a trust radius. Each outer pass
 * forms and factors the normal matrix at the current point; the inner loop then takes a step from
 * lmpar, evaluates it and resizes the radius until a step is accepted or a stop test fires.
 * Current and trial residuals sit in a per-thread workspace and trade places on acceptance. The
 * covariance comes from the last factor made, which belongs to the point of the last Jacobian and
 * not necessarily to the returned x.
 */
#include "analysis/lmnormal.h"

#include <cfloat>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include <cminpack.h>

namespace {

struct Work {
    // These only grow, so size() may exceed the current m and must not stand for the sample count.
    std::vector<double> fvec, fnew, jac;
    void resize(int m, int n) {
        const std::size_t mm = static_cast<std::size_t>(m);
        if (fvec.size() < mm) fvec.resize(mm);
        if (fnew.size() < mm) fnew.resize(mm);
        if (jac.size() < mm * static_cast<std::size_t>(n))
            jac.resize(mm * static_cast<std::size_t>(n));
    }
};

double norm2(const double* v, int m) {
    double s = 0.0;
    for (int i = 0; i < m; ++i)
        s += v[i] * v[i];
    return std::sqrt(s);
}

bool allFinite(const double* v, int m) {
    int finite = 1;
    // Infinity minus infinity is NaN too, so both kinds fail the comparison. A build that assumes
    // finite math could fold this test to true.
    for (int i = 0; i < m; ++i)
        finite &= (v[i] - v[i]) == 0.0;
    return finite != 0;
}

void fillInf(double* covar, int n) {
    for (int k = 0; k < n * n; ++k)
        covar[k] = std::numeric_limits<double>::infinity();
}

double dot(const double* u, const double* v, int m) {
    // Four partial sums: independent chains the compiler can keep in one vector.
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    int i = 0;
    for (; i + 4 <= m; i += 4) {
        s0 += u[i] * v[i];
        s1 += u[i + 1] * v[i + 1];
        s2 += u[i + 2] * v[i + 2];
        s3 += u[i + 3] * v[i + 3];
    }
    for (; i < m; ++i)
        s0 += u[i] * v[i];
    return (s0 + s1) + (s2 + s3);
}

// Normal matrix and gradient: h = J^T J (n x n, full), g = J^T f, from the
// column-major Jacobian.
void normal(const double* jac, const double* f, int m, int n, double* h, double* g) {
    const std::size_t mm = static_cast<std::size_t>(m);
    for (int a = 0; a < n; ++a) {
        const double* ca = jac + a * mm;
        g[a] = dot(ca, f, m);
        // Symmetry saves work: for n = 6, 21 dot products fill all 36 entries.
        for (int b = a; b < n; ++b)
            h[a * n + b] = h[b * n + a] = dot(ca, jac + b * mm, m);
    }
}

// Upper triangular R with R^T R = h, stored column-major in r (leading dim n)
// as lmpar reads it. False if h is not numerically positive definite.
bool cholesky(const double* h, int n, double* r) {
    for (int k = 0; k < n * n; ++k)
        r[k] = 0.0;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i <= j; ++i) {
            double s = h[i * n + j];
            for (int k = 0; k < i; ++k)
                s -= r[k + i * n] * r[k + j * n];
            if (i == j) {
                // s is what remains of the diagonal once earlier columns are taken out. For h = [4
                // 4; 4 4], R starts with 2 and 2, leaving 4 - 4 = 0: dependent columns, refused.
                // The negated comparisons also refuse NaN, and an infinite diagonal fails against
                // its own scaled value.
                if (!(s > h[j * n + j] * 1e-13) || !(s > 0.0)) return false;
                r[j + j * n] = std::sqrt(s);
            } else {
                r[i + j * n] = s / r[i + i * n];
            }
        }
    }
    return true;
}

// inverse(R^T R) * scale into covar (row-major).
void covariance(const double* r, int n, double scale, double* covar) {
    double rinv[kMaxFitParams][kMaxFitParams] = {};
    for (int j = n - 1; j >= 0; --j) {
        // Each column of the inverse is built from its diagonal upwards, using entries already
        // found below. The divisions rely on cholesky having accepted every pivot.
        rinv[j][j] = 1.0 / r[j + j * n];
        for (int i = j - 1; i >= 0; --i) {
            double s = 0.0;
            for (int k = i + 1; k <= j; ++k)
                s += r[i + k * n] * rinv[k][j];
            rinv[i][j] = -s / r[i + i * n];
        }
    }
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
            double s = 0.0;
            // The inverse is upper triangular, so products with k below the larger index are zero
            // and are skipped.
            for (int k = (a > b ? a : b); k < n; ++k)
                s += rinv[a][k] * rinv[b][k];
            covar[a * n + b] = s * scale;
        }
    for (int k = 0; k < n * n; ++k)
        if (std::isnan(covar[k])) {
            fillInf(covar, n);
            return;
        }
}

} // namespace

LmOutcome lmfitNormal(ResidualJacFn fn, const void* ctx, int m, int n, double* x, double* covar) {
    LmOutcome out;
    if (n < 1 || n > kMaxFitParams || m < n) {
        // An n out of range is passed on as 0, so covar is not written at all.
        fillInf(covar, n > 0 && n <= kMaxFitParams ? n : 0);
        return out;
    }
    // A residual function that called lmfitNormal on the same thread would overwrite the buffers
    // of the fit in progress.
    thread_local Work ws;
    ws.resize(m, n);
    double* fvec = ws.fvec.data();
    double* fnew = ws.fnew.data();
    double* jac = ws.jac.data();
    const double tol = 1.49012e-08, epsmch = DBL_EPSILON, factor = 100.0;
    // The evaluation budget of lmfit, a Jacobian counting as the n evaluations
    // a difference quotient would have cost.
    const int maxfev = 200 * (n + 1);
    int evals = 0;

    double h[kMaxFitParams * kMaxFitParams], r[kMaxFitParams * kMaxFitParams];
    double g[kMaxFitParams], qtf[kMaxFitParams], diag[kMaxFitParams], acnorm[kMaxFitParams];
    double wa1[kMaxFitParams], wa2[kMaxFitParams], wa3[kMaxFitParams], wa4[kMaxFitParams];
    int ipvt[kMaxFitParams];
    for (int j = 0; j < n; ++j)
        ipvt[j] = j + 1; // lmpar reads a one-based permutation; no pivoting here

    // After an abort x holds the last accepted point, not necessarily the start, so a caller that
    // wants to retry needs its own copy of the start. ssr stays 0.
    auto fail = [&](int info) {
        out.info = info;
        out.ok = false;
        out.nfev = evals;
        fillInf(covar, n);
        return out;
    };

    if (!fn(ctx, m, n, x, fvec, jac) || !allFinite(fvec, m)) return fail(-1);
    ++evals;
    bool haveJac = true; // the first call filled the Jacobian too
    double fnorm = norm2(fvec, m);
    double par = 0.0, delta = 0.0, xnorm = 0.0;
    int iter = 1;
    int info = 0;
    bool factored = false;

    for (;;) {
        // Jacobian at x (already there after the first evaluation).
        if (!haveJac) {
            if (!fn(ctx, m, n, x, fvec, jac) || !allFinite(fvec, m)) return fail(-1);
        }
        haveJac = false;
        // For n = 6 the budget is 1400; a pass costs 6 plus 1 per trial step.
        evals += n;
        // A non-finite Jacobian entry reaches J^T J, and the factorisation
        // below refuses it.
        normal(jac, fvec, m, n, h, g);
        if (!cholesky(h, n, r)) return fail(0);
        factored = true;
        for (int j = 0; j < n; ++j)
            acnorm[j] = std::sqrt(h[j * n + j]);
        if (iter == 1) {
            for (int j = 0; j < n; ++j) {
                diag[j] = acnorm[j] == 0.0 ? 1.0 : acnorm[j];
                wa3[j] = diag[j] * x[j];
            }
            xnorm = norm2(wa3, n);
            // The first radius is 100 times the scaled length of the start, or 100 itself when the
            // start is all zeros.
            delta = factor * xnorm;
            if (delta == 0.0) delta = factor;
        }
        // First n components of Q^T f: solve R^T qtf = J^T f.
        for (int i = 0; i < n; ++i) {
            // J = Q R gives J^T f = R^T (Q^T f), so forward substitution finds the vector without
            // forming Q.
            double s = g[i];
            for (int k = 0; k < i; ++k)
                s -= r[k + i * n] * qtf[k];
            qtf[i] = s / r[i + i * n];
        }
        double gnorm = 0.0;
        // gnorm is the largest cosine between the residual vector and a Jacobian column. A perfect
        // fit (fnorm 0) leaves it at 0 and ends as converged, before the divisions by fnorm below.
        if (fnorm != 0.0)
            for (int j = 0; j < n; ++j)
                if (acnorm[j] != 0.0) gnorm = std::fmax(gnorm, std::fabs(g[j] / fnorm / acnorm[j]));
        if (gnorm <= 0.0) { // gtol = 0
            info = 4;
            break;
        }
        // Scales can rise but do not fall, even if a column's norm shrinks later.
        for (int j = 0; j < n; ++j)
            diag[j] = std::fmax(diag[j], acnorm[j]);

        double ratio = 0.0;
        do {
            // lmpar uses the strict lower triangle of r as scratch and leaves the upper one
            // intact, so later code, covariance included, may read only the upper part. par
            // carries over as the next starting guess. The step comes back with opposite sign,
            // hence the negation below.
            lmpar(n, r, n, ipvt, diag, qtf, delta, &par, wa1, wa2, wa3, wa4);
            for (int j = 0; j < n; ++j) {
                wa1[j] = -wa1[j];
                wa2[j] = x[j] + wa1[j];
                wa3[j] = diag[j] * wa1[j];
            }
            const double pnorm = norm2(wa3, n);
            if (iter == 1) delta = std::fmin(delta, pnorm);
            if (!fn(ctx, m, n, wa2, fnew, nullptr) || !allFinite(fnew, m)) return fail(-1);
            ++evals;
            const double fnorm1 = norm2(fnew, m);
            double actred = -1.0;
            // Norms 10 before and 8 after give 1 - 0.64 = 0.36. A trial norm ten times larger or
            // more keeps the fixed -1.
            if (0.1 * fnorm1 < fnorm) actred = 1.0 - (fnorm1 / fnorm) * (fnorm1 / fnorm);
            // Predicted reduction: |R p|.
            for (int i = 0; i < n; ++i) {
                double s = 0.0;
                for (int j = i; j < n; ++j)
                    s += r[i + j * n] * wa1[j];
                wa3[i] = s;
            }
            const double temp1 = norm2(wa3, n) / fnorm;
            const double temp2 = std::sqrt(par) * pnorm / fnorm;
            const double prered = temp1 * temp1 + temp2 * temp2 / 0.5;
            const double dirder = -(temp1 * temp1 + temp2 * temp2);
            ratio = prered != 0.0 ? actred / prered : 0.0;
            if (ratio <= 0.25) {
                // A step that made things worse shrinks by a parabola estimate: actred -0.5 with
                // dirder -0.25 gives 0.125 / 0.5 = 0.25, so the radius is cut to at most a quarter
                // and par grows fourfold. The factor never goes below 0.1.
                double temp = actred >= 0.0 ? 0.5 : 0.5 * dirder / (dirder + 0.5 * actred);
                if (0.1 * fnorm1 >= fnorm || temp < 0.1) temp = 0.1;
                delta = temp * std::fmin(delta, pnorm / 0.1);
                par /= temp;
            } else if (par == 0.0 || ratio >= 0.75) {
                delta = pnorm / 0.5;
                par *= 0.5;
            }
            if (ratio >= 1e-4) {
                for (int j = 0; j < n; ++j) {
                    x[j] = wa2[j];
                    wa2[j] = diag[j] * x[j];
                }
                // The swap exchanges the vectors' storage, so both raw pointers must be read
                // again; otherwise fvec would still point at the old residuals.
                std::swap(ws.fvec, ws.fnew);
                fvec = ws.fvec.data();
                fnew = ws.fnew.data();
                xnorm = norm2(wa2, n);
                fnorm = fnorm1;
                ++iter;
            }
            if (std::fabs(actred) <= tol && prered <= tol && 0.5 * ratio <= 1.0) info = 1;
            if (delta <= tol * xnorm) info = info == 1 ? 3 : 2;
            // Leaving here keeps a success code from being overwritten by the codes 5 to 8 below,
            // which count as not converged.
            if (info != 0) break;
            if (evals >= maxfev) info = 5;
            if (std::fabs(actred) <= epsmch && prered <= epsmch && 0.5 * ratio <= 1.0) info = 6;
            if (delta <= epsmch * xnorm) info = 7;
            if (gnorm <= epsmch) info = 8;
            if (info != 0) break;
        } while (ratio < 1e-4);
        if (info != 0) break;
    }

    out.info = info;
    out.nfev = evals;
    out.ok = info >= 1 && info <= 4;
    for (int k = 0; k < n; ++k)
        if (!std::isfinite(x[k])) out.ok = false;
    double ssr = 0.0;
    // Rejected trials stay in fnew, so fvec matches the returned x however the loop ended.
    for (int i = 0; i < m; ++i)
        ssr += fvec[i] * fvec[i];
    out.ssr = ssr;
    if (!out.ok || !factored)
        fillInf(covar, n);
    else
        covariance(r, n, ssr / (m - n), covar);
    return out;
}
