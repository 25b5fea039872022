// Levenberg-Marquardt least squares (MINPACK lmdif, forward-difference
// Jacobian) with the parameter covariance, shared by the line and spot fits.
#pragma once

#include <vector>

// Residuals of m samples at parameters p (n of them) into fvec; returns false
// to abort the fit.
using ResidualFn = bool (*)(const void* ctx, int m, int n, const double* p, double* fvec);

constexpr int kMaxFitParams = 8;

struct LmOutcome {
    bool ok = false; // converged (MINPACK info 1..4)
    int info = 0;    // MINPACK termination code
    int nfev = 0;    // residual evaluations
    double ssr = 0;  // sum of squared residuals at the solution
};

// Minimises the sum of squares from the starting vector p (n <= kMaxFitParams,
// overwritten with the solution). ftol = xtol = 1.49012e-8, gtol = 0,
// maxfev = 200 (n + 1), step of the differences sqrt(machine epsilon).
// covar (n x n, row-major) receives inverse(J^T J) * ssr / (m - n), or +inf
// entries when that cannot be formed (singular J^T J, m <= n, NaN).
LmOutcome lmfit(ResidualFn fn, const void* ctx, int m, int n, double* p, double* covar);
