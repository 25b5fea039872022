/*
 * Fits a Gaussian spot, upright or rotated, to an image patch stored row by row, and evaluates the
 * same two models for callers. The fit2dg() and fit2dgrot() overloads lead to fitSpot(), which
 * checks the input, runs lmfitNormal() with analytic derivatives and, on info 0, starts again with
 * lmfit() on residuals alone. The parameter order is height, x0, y0, sx, sy, background and, for
 * the rotated model, theta; evaluators, derivatives, start values and covariance all depend on it.
 * Centres are offsets from pixel (cols / 2, rows / 2) in integer division, so x0 = 0 in a patch 20
 * wide means column 10.
 */
#include "analysis/fit2d.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <Eigen/Core>

#include "analysis/lmfit.h"
#include "analysis/lmnormal.h"

namespace {

constexpr double kHalfPi = 1.57079632679489661923;
constexpr int kMaxSide = 64; // separable factors live on the stack up to this size

// Axis-aligned model into out (row order); a row factor times a column factor,
// so a 20 x 20 patch costs 40 exponentials.
void evalAxis(int rows, int cols, const double* p, double* out) {
    const double a = p[0], x0 = p[1], y0 = p[2], b = p[5];
    const double kx = -1.0 / (2.0 * p[3] * p[3]);
    const double ky = -1.0 / (2.0 * p[4] * p[4]);
    // The stack arrays below hold kMaxSide entries, so larger patches compute both exponentials
    // for each pixel instead.
    if (rows > kMaxSide || cols > kMaxSide) {
        for (int r = 0; r < rows; ++r) {
            const double dy = (r - rows / 2) - y0;
            for (int c = 0; c < cols; ++c) {
                const double dx = (c - cols / 2) - x0;
                out[r * cols + c] = a * std::exp(dx * dx * kx) * std::exp(dy * dy * ky) + b;
            }
        }
        return;
    }
    double ex[kMaxSide];
    for (int c = 0; c < cols; ++c) {
        const double dx = (c - cols / 2) - x0;
        // The height is multiplied in here, which leaves one multiplication and one addition per
        // pixel in the inner loop.
        ex[c] = a * std::exp(dx * dx * kx);
    }
    for (int r = 0; r < rows; ++r) {
        const double dy = (r - rows / 2) - y0;
        const double ey = std::exp(dy * dy * ky);
        double* o = out + r * cols;
        for (int c = 0; c < cols; ++c)
            o[c] = ex[c] * ey + b;
    }
}

// Rotated model. The exponent is A dx^2 + B dx dy + C dy^2; the dx dy factor
// advances along a row by a constant ratio, so a row costs two exponentials
// besides the shared column and row factors.
void evalRot(int rows, int cols, const double* p, double* out) {
    const double a = p[0], x0 = p[1], y0 = p[2], b = p[5];
    // Only the folded angle shapes the model, so theta = 2.0 draws the same spot as about 0.43.
    // spotResidualsJac() has to fold in the same way, or its derivatives would belong to another
    // shape.
    const double th = foldTheta(p[6]);
    const double cs = std::cos(th), sn = std::sin(th);
    const double ix = 1.0 / (p[3] * p[3]), iy = 1.0 / (p[4] * p[4]);
    // These come from expanding -(u^2 ix + v^2 iy) / 2 with the u and v of the direct path below.
    // At th = 0 they reduce to -ix / 2, -iy / 2 and B = 0, the upright model.
    const double A = -0.5 * (cs * cs * ix + sn * sn * iy);
    const double C = -0.5 * (sn * sn * ix + cs * cs * iy);
    const double B = cs * sn * (ix - iy);
    const double dx0 = -(cols / 2) - x0;
    // Offsets grow evenly along a row, so the largest magnitude is at one of the two ends.
    const double dxmax = std::fmax(std::fabs(dx0), std::fabs(dx0 + cols - 1));
    const double dy0 = -(rows / 2) - y0;
    const double dymax = std::fmax(std::fabs(dy0), std::fabs(dy0 + rows - 1));
    // The product bounds the cross term's exponent. exp() overflows a double a little above 709,
    // so 600 keeps the stepped factors finite; a NaN makes the test false and takes the direct
    // path.
    const bool recur = rows <= kMaxSide && cols <= kMaxSide && std::fabs(B) * dxmax * dymax < 600.0;
    if (!recur) {
        for (int r = 0; r < rows; ++r) {
            const double dy = dy0 + r;
            for (int c = 0; c < cols; ++c) {
                const double dx = dx0 + c;
                // The offset is turned into the spot's own axes. Both exponents are then zero or
                // negative, so neither factor can overflow.
                const double u = dx * cs - dy * sn, v = dx * sn + dy * cs;
                out[r * cols + c] =
                    a * std::exp(-u * u * ix / 2.0) * std::exp(-v * v * iy / 2.0) + b;
            }
        }
        return;
    }
    double ex[kMaxSide], g[kMaxSide], step[kMaxSide];
    for (int c = 0; c < cols; ++c) {
        const double dx = dx0 + c;
        ex[c] = a * std::exp(A * dx * dx);
    }
    for (int r = 0; r < rows; ++r) {
        const double dy = dy0 + r;
        step[r] = std::exp(B * dy);
        // This is the row factor at the first column, where dx = dx0. Each multiplication by
        // step[r] raises dx by one, so at column c it stands for exp(C dy^2 + B dx dy) with that
        // column's dx.
        g[r] = std::exp(dy * (C * dy + B * dx0));
    }
    // Column by column, so that the rows' ratios advance side by side
    // instead of as one long chain of dependent multiplications.
    for (int c = 0; c < cols; ++c) {
        const double e = ex[c];
        for (int r = 0; r < rows; ++r) {
            out[r * cols + c] = e * g[r] + b;
            g[r] *= step[r];
        }
    }
}

// Context handed to the solver callbacks. The image is borrowed, not copied, so it must stay valid
// until the fit returns.
struct SpotData {
    const double* img;
    int rows, cols;
    bool rotated;
};

// Residuals without derivatives, for the lmfit() fallback; the result is model minus image, the
// same sign as in spotResidualsJac().
bool spotResiduals(const void* ctx, int m, int, const double* p, double* fvec) {
    const SpotData* d = static_cast<const SpotData*>(ctx);
    if (d->rotated)
        evalRot(d->rows, d->cols, p, fvec);
    else
        evalAxis(d->rows, d->cols, p, fvec);
    for (int i = 0; i < m; ++i)
        fvec[i] -= d->img[i];
    return true;
}

// Residuals and the analytic Jacobian. The unit Gaussian u (height 1, no
// background) is evaluated once; the model is a u + b and every derivative is
// a u times a polynomial in the pixel's offsets from the centre.
bool spotResidualsJac(const void* ctx, int m, int, const double* p, double* fvec, double* jac) {
    const SpotData* d = static_cast<const SpotData*>(ctx);
    const int rows = d->rows, cols = d->cols;
    // Height 1 and background 0 make the evaluator deliver the bare Gaussian. p[6] is read only
    // for the rotated model, as the upright fit has six parameters.
    double q[7] = {1.0, p[1], p[2], p[3], p[4], 0.0, d->rotated ? p[6] : 0.0};
    if (d->rotated)
        evalRot(rows, cols, q, fvec);
    else
        evalAxis(rows, cols, q, fvec);
    const double a = p[0], b = p[5];
    if (jac != nullptr) {
        const double x0 = p[1], y0 = p[2], sx = p[3], sy = p[4];
        const double ix = 1.0 / (sx * sx), iy = 1.0 / (sy * sy);
        if (!d->rotated) {
            const double ksx = ix / sx, ksy = iy / sy;
            for (int r = 0; r < rows; ++r) {
                const double dy = (r - rows / 2) - y0;
                for (int c = 0; c < cols; ++c) {
                    const double dx = (c - cols / 2) - x0;
                    // fvec still holds the unit Gaussian here; the loop at the end turns it into
                    // residuals, so it has to stay behind the derivatives.
                    const double u = fvec[r * cols + c];
                    const double au = a * u;
                    double* j = jac + (r * cols + c);
                    // The Jacobian is stored column by column: parameter k starts at k * m, and j
                    // already points at this pixel's entry in column 0.
                    j[0 * m] = u;
                    j[1 * m] = au * dx * ix;
                    j[2 * m] = au * dy * iy;
                    j[3 * m] = au * dx * dx * ksx;
                    j[4 * m] = au * dy * dy * ksy;
                    j[5 * m] = 1.0;
                }
            }
        } else {
            const double th = foldTheta(p[6]);
            const double cs = std::cos(th), sn = std::sin(th);
            const double A = -0.5 * (cs * cs * ix + sn * sn * iy);
            const double C = -0.5 * (sn * sn * ix + cs * cs * iy);
            const double B = cs * sn * (ix - iy);
            // d exponent / d sx = (d/d ix) * (-2 / sx^3), likewise for sy.
            const double gx = -2.0 / (sx * sx * sx), gy = -2.0 / (sy * sy * sy);
            // Each is the factor of ix in A, B or C times gx; the next line does the same with the
            // factors of iy and gy, where B changes sign.
            const double Ax = -0.5 * cs * cs * gx, Bx = cs * sn * gx, Cx = -0.5 * sn * sn * gx;
            const double Ay = -0.5 * sn * sn * gy, By = -cs * sn * gy, Cy = -0.5 * cs * cs * gy;
            // Derivatives of A, B and C by the angle. Folding only shifts theta by a constant, so
            // it adds no factor here.
            const double At = cs * sn * (ix - iy), Bt = (cs * cs - sn * sn) * (ix - iy), Ct = -At;
            for (int r = 0; r < rows; ++r) {
                const double dy = (r - rows / 2) - y0;
                for (int c = 0; c < cols; ++c) {
                    const double dx = (c - cols / 2) - x0;
                    const double u = fvec[r * cols + c];
                    const double au = a * u;
                    const double xx = dx * dx, xy = dx * dy, yy = dy * dy;
                    double* j = jac + (r * cols + c);
                    j[0 * m] = u;
                    // The minus sign arises because dx shrinks as x0 grows; the same holds for dy
                    // and y0 in the next column.
                    j[1 * m] = -au * (2.0 * A * dx + B * dy);
                    j[2 * m] = -au * (B * dx + 2.0 * C * dy);
                    j[3 * m] = au * (Ax * xx + Bx * xy + Cx * yy);
                    j[4 * m] = au * (Ay * xx + By * xy + Cy * yy);
                    j[5 * m] = 1.0;
                    j[6 * m] = au * (At * xx + Bt * xy + Ct * yy);
                }
            }
        }
    }
    // Completes the residuals a u + b - pixel from the unit Gaussian, with or without a Jacobian
    // request.
    for (int i = 0; i < m; ++i)
        fvec[i] = a * fvec[i] + b - d->img[i];
    return true;
}

SpotFit fitSpot(const double* img, int rows, int cols, const std::vector<double>& start,
                bool rotated) {
    const int n = rotated ? 7 : 6;
    SpotFit f;
    const Eigen::Index ns = static_cast<Eigen::Index>(start.size());
    // The failure result is set up first, so a return without a fit hands back the start values
    // and a zero covariance of matching size.
    f.coeff = start;
    f.covar = SpotCovar::Zero(ns, ns);
    // The length test comes before start is copied into par: seven values for the rotated model,
    // six for the upright one.
    if (static_cast<int>(start.size()) != n || rows <= 0 || cols <= 0 || img == nullptr) return f;
    double par[kMaxFitParams];
    for (int k = 0; k < n; ++k)
        par[k] = start[static_cast<std::size_t>(k)];
    double cov[kMaxFitParams * kMaxFitParams];
    SpotData data{img, rows, cols, rotated};
    LmOutcome r = lmfitNormal(spotResidualsJac, &data, rows * cols, n, par, cov);
    if (r.info == 0) {
        // The normal matrix lost positive definiteness (a degenerate start or a
        // flat patch): the QR-based solver copes with rank deficiency, so it
        // decides from the same start.
        for (int k = 0; k < n; ++k)
            par[k] = start[static_cast<std::size_t>(k)];
        r = lmfit(spotResiduals, &data, rows * cols, n, par, cov);
    }
    if (!r.ok) return f;
    f.ok = true;
    // The angle is stored as the solver left it, possibly outside the first quarter turn;
    // foldTheta() maps it to the one the model used.
    f.coeff.assign(par, par + n);
    // The assignment copies the values out of the local array, so the result does not refer to
    // this stack frame.
    f.covar = Eigen::Map<const SpotCovar>(cov, n, n);
    return f;
}

} // namespace

// Maps an angle in radians into the first quarter turn. fmod() keeps the sign of theta, so a
// negative remainder is shifted up by pi / 2: -0.3 becomes about 1.27, and 2.0 about 0.43.
double foldTheta(double theta) {
    // Remainder with the sign of the divisor, as a floor-based modulo.
    double r = std::fmod(theta, kHalfPi);
    if (r != 0.0) {
        if (r < 0.0) r += kHalfPi;
    } else {
        // Replaces a negative zero, which fmod() returns for a negative multiple, by a plain zero.
        r = 0.0;
    }
    return r;
}

std::vector<double> gauss2d(int rows, int cols, double a, double x0, double y0, double sx,
                            double sy, double b) {
    // A side of zero or less gives an empty vector, and the evaluator is then not called.
    std::vector<double> out(static_cast<std::size_t>(rows > 0 && cols > 0 ? rows * cols : 0));
    const double p[6] = {a, x0, y0, sx, sy, b};
    if (!out.empty()) evalAxis(rows, cols, p, out.data());
    return out;
}

std::vector<double> rotgauss2d(int rows, int cols, double a, double x0, double y0, double sx,
                               double sy, double b, double theta) {
    std::vector<double> out(static_cast<std::size_t>(rows > 0 && cols > 0 ? rows * cols : 0));
    // The angle goes in last and is folded by evalRot(), so callers may pass any finite value in
    // radians.
    const double p[7] = {a, x0, y0, sx, sy, b, theta};
    if (!out.empty()) evalRot(rows, cols, p, out.data());
    return out;
}

SpotFit fit2dg(const double* img, int rows, int cols, const std::vector<double>& start) {
    return fitSpot(img, rows, cols, start, false);
}

SpotFit fit2dg(const std::vector<double>& img, int rows, int cols,
               const std::vector<double>& start) {
    // A vector that does not match the stated size is passed on as a null image, so the caller
    // gets the usual failure result with its start values.
    if (img.size() != static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols))
        return fitSpot(nullptr, 0, 0, start, false);
    return fitSpot(img.data(), rows, cols, start, false);
}

SpotFit fit2dgrot(const double* img, int rows, int cols, const std::vector<double>& start) {
    return fitSpot(img, rows, cols, start, true);
}

SpotFit fit2dgrot(const std::vector<double>& img, int rows, int cols,
                  const std::vector<double>& start) {
    // Same treatment as in fit2dg(), but with the rotated flag, so seven start values are
    // expected.
    if (img.size() != static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols))
        return fitSpot(nullptr, 0, 0, start, true);
    return fitSpot(img.data(), rows, cols, start, true);
}
