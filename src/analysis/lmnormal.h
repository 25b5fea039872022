// Levenberg-Marquardt on the n x n normal equations with an analytic Jacobian:
// MINPACK's lmder iteration (scaled diagonal, trust radius, lmpar step, step
// acceptance and its ftol/xtol tests, settings as lmfit's) with the QR factor of
// the m x n Jacobian replaced by the Cholesky factor of J^T J. For small n and
// large m (the spot fits: 400 pixels, six or seven parameters) this removes the
// per-iteration QR and the n extra residual evaluations of a difference Jacobian.
#pragma once

#include "analysis/lmfit.h"

// Residuals (fvec, m values) and, when jac is not null, the Jacobian d fvec / d p
// into jac (column-major: parameter k's column at jac + k m). Returns false to abort the fit.
using ResidualJacFn = bool (*)(const void* ctx, int m, int n, const double* p, double* fvec,
                               double* jac);

// Same contract as lmfit. info 0 with ok false also when J^T J lost positive
// definiteness along the way (the caller may then fall back to lmfit from the
// original start).
LmOutcome lmfitNormal(ResidualJacFn fn, const void* ctx, int m, int n, double* p, double* covar);
