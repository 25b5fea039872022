// Levenberg-Marquardt least squares with a forward-difference Jacobian and the
// parameter covariance, shared by the line and spot fits.
//
// Two solvers with the same contract and MINPACK's ordinary settings
// (ftol = xtol = 1.49012e-8, gtol = 0, at most 200 (n + 1) residual
// evaluations, difference step sqrt(machine epsilon) |p|, variables scaled by
// the largest column norms of the Jacobian seen so far):
// - lmfit: works on the normal equations J^T J of the small parameter set, so
//   an iteration costs the n + 1 model evaluations and one pass over the
//   Jacobian. This is what the fits use.
// - lmfitMinpack: MINPACK's lmdif itself (cminpack), QR-based; kept as the
//   reference the tests hold lmfit against.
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

// Optional model-specific Jacobian: fills A = J^T J (n x n, row-major) and
// g = J^T f for the forward-difference Jacobian J at p (residuals f at p),
// counted as n evaluations. Returns false to abort the fit.
using NormalFn = bool (*)(const void* ctx, int m, int n, const double* p, const double* f,
                          double* A, double* g);

// Minimises the sum of squares from the starting vector p (n <= kMaxFitParams,
// overwritten with the solution). covar (n x n, row-major) receives
// inverse(J^T J) * ssr / (m - n) at the solution, or +inf entries when that
// cannot be formed (singular J^T J, m <= n, failed fit). A non-finite residual
// ends the fit as failed.
LmOutcome lmfit(ResidualFn fn, const void* ctx, int m, int n, double* p, double* covar,
                NormalFn normal = nullptr);
LmOutcome lmfitMinpack(ResidualFn fn, const void* ctx, int m, int n, double* p, double* covar);
