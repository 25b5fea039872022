// Levenberg-Marquardt least squares with a forward-difference Jacobian and the
// parameter covariance, shared by the line and spot fits: MINPACK's lmdif
// (cminpack) with its ordinary settings (ftol = xtol = 1.49012e-8, gtol = 0,
// at most 200 (n + 1) residual evaluations, difference step
// sqrt(machine epsilon) |p|, variables scaled by the Jacobian's column norms).
// Its trust-region steps matter for the spot fits: they start from the
// previous spot, which may lie several widths away after the patch moved.
#pragma once

// Residuals of m samples at parameters p (n of them) into fvec; returns false
// to abort the fit.
using ResidualFn = bool (*)(const void* ctx, int m, int n, const double* p, double* fvec);

constexpr int kMaxFitParams = 8;

struct LmOutcome {
    bool ok = false; // converged (termination codes 1..4 as in MINPACK)
    int info = 0;    // 1 ftol, 2 xtol, 3 both, 4 zero gradient, 5 evaluation limit,
                     // 0 bad input, -1 aborted (non-finite residual, residual function refused)
    int nfev = 0;    // residual evaluations
    double ssr = 0;  // sum of squared residuals at the solution
};

// Minimises the sum of squares from the starting vector p (n <= kMaxFitParams,
// overwritten with the solution). covar (n x n, row-major) receives
// inverse(J^T J) * ssr / (m - n), J from the last iteration (as scipy's
// leastsq gives it), or +inf entries when that
// cannot be formed (singular J^T J, m <= n, failed fit). A non-finite residual
// ends the fit as failed.
LmOutcome lmfit(ResidualFn fn, const void* ctx, int m, int n, double* p, double* covar);
