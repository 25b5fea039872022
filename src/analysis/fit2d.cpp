#include "analysis/fit2d.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include <Eigen/Core>

#include "analysis/lmfit.h"

namespace {

constexpr double kHalfPi = 1.57079632679489661923;
constexpr int kMaxSide = 64; // separable factors live on the stack up to this size

// Axis-aligned model into out (row order); a row factor times a column factor,
// so a 20 x 20 patch costs 40 exponentials.
void evalAxis(int rows, int cols, const double* p, double* out) {
    const double a = p[0], x0 = p[1], y0 = p[2], b = p[5];
    const double kx = -1.0 / (2.0 * p[3] * p[3]);
    const double ky = -1.0 / (2.0 * p[4] * p[4]);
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
    const double th = foldTheta(p[6]);
    const double cs = std::cos(th), sn = std::sin(th);
    const double ix = 1.0 / (p[3] * p[3]), iy = 1.0 / (p[4] * p[4]);
    const double A = -0.5 * (cs * cs * ix + sn * sn * iy);
    const double C = -0.5 * (sn * sn * ix + cs * cs * iy);
    const double B = cs * sn * (ix - iy);
    const double dx0 = -(cols / 2) - x0;
    const double dxmax = std::fmax(std::fabs(dx0), std::fabs(dx0 + cols - 1));
    const double dy0 = -(rows / 2) - y0;
    const double dymax = std::fmax(std::fabs(dy0), std::fabs(dy0 + rows - 1));
    const bool recur = rows <= kMaxSide && cols <= kMaxSide && std::fabs(B) * dxmax * dymax < 600.0;
    if (!recur) {
        for (int r = 0; r < rows; ++r) {
            const double dy = dy0 + r;
            for (int c = 0; c < cols; ++c) {
                const double dx = dx0 + c;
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

bool allFiniteValues(const double* v, int m) {
    int finite = 1;
    for (int i = 0; i < m; ++i)
        finite &= (v[i] - v[i]) == 0.0;
    return finite != 0;
}

struct SpotData {
    const double* img;
    int rows, cols;
    bool rotated;
};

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

// J^T J and J^T f of the axis-aligned model from its separable form: every
// forward-difference column is (column factor) x (row factor), so the normal
// equations need sums over 20 + 20 values instead of 400 for each pair.
bool axisNormal(const void* ctx, int, int n, const double* p, const double* f, double* A,
                double* g) {
    const SpotData* d = static_cast<const SpotData*>(ctx);
    const int R = d->rows, C = d->cols;
    const double h0 = std::sqrt(DBL_EPSILON);
    auto step = [h0](double v) {
        const double h = h0 * std::fabs(v);
        return h == 0.0 ? h0 : h;
    };
    const double a = p[0], x0 = p[1], y0 = p[2], sx = p[3], sy = p[4], b = p[5];
    const double kx = -1.0 / (2.0 * sx * sx), ky = -1.0 / (2.0 * sy * sy);
    const double ha = step(a), hx = step(x0), hy = step(y0), hsx = step(sx), hsy = step(sy),
                 hb = step(b);
    const double kx2 = -1.0 / (2.0 * (sx + hsx) * (sx + hsx));
    const double ky2 = -1.0 / (2.0 * (sy + hsy) * (sy + hsy));

    // Column factors u[j] and row factors v[j] of each Jacobian column j.
    double u[6][kMaxSide], v[6][kMaxSide];
    const double da = ((a + ha) - a) / ha, db = ((b + hb) - b) / hb;
    for (int c = 0; c < C; ++c) {
        const double dx = (c - C / 2) - x0;
        const double gx = std::exp(dx * dx * kx);
        const double dxh = dx - hx;
        const double ex = a * gx;
        u[0][c] = da * gx;
        u[1][c] = (a * std::exp(dxh * dxh * kx) - ex) / hx;
        u[2][c] = ex;
        u[3][c] = (a * std::exp(dx * dx * kx2) - ex) / hsx;
        u[4][c] = ex;
        u[5][c] = db;
    }
    for (int r = 0; r < R; ++r) {
        const double dy = (r - R / 2) - y0;
        const double gy = std::exp(dy * dy * ky);
        const double dyh = dy - hy;
        v[0][r] = gy;
        v[1][r] = gy;
        v[2][r] = (std::exp(dyh * dyh * ky) - gy) / hy;
        v[3][r] = gy;
        v[4][r] = (std::exp(dy * dy * ky2) - gy) / hsy;
        v[5][r] = 1.0;
    }
    double uu[6][6], vv[6][6];
    for (int j = 0; j < 6; ++j)
        for (int k = 0; k <= j; ++k) {
            double su = 0.0, sv = 0.0;
            for (int c = 0; c < C; ++c)
                su += u[j][c] * u[k][c];
            for (int r = 0; r < R; ++r)
                sv += v[j][r] * v[k][r];
            uu[j][k] = uu[k][j] = su;
            vv[j][k] = vv[k][j] = sv;
        }
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k)
            A[j * n + k] = uu[j][k] * vv[j][k];
    // g_j = sum_r v_j[r] sum_c u_j[c] f[r][c]; columns 0, 1, 3 share their row factor.
    double t[4][kMaxSide] = {};
    for (int r = 0; r < R; ++r) {
        const double* fr = f + r * C;
        const double w0 = v[0][r], w2 = v[2][r], w4 = v[4][r];
        for (int c = 0; c < C; ++c) {
            t[0][c] += w0 * fr[c];
            t[1][c] += w2 * fr[c];
            t[2][c] += w4 * fr[c];
            t[3][c] += fr[c];
        }
    }
    const int tix[6] = {0, 0, 1, 0, 2, 3};
    for (int j = 0; j < 6; ++j) {
        double s = 0.0;
        for (int c = 0; c < C; ++c)
            s += u[j][c] * t[tix[j]][c];
        g[j] = s;
    }
    return true;
}

// J^T J and J^T f of the rotated model. The height and background columns
// of the forward-difference Jacobian follow from the model at p itself (the
// model is linear in both), so only the other five cost a model evaluation.
bool rotNormal(const void* ctx, int m, int n, const double* p, const double* f, double* A,
               double* g) {
    const SpotData* d = static_cast<const SpotData*>(ctx);
    thread_local std::vector<double> jac;
    if (jac.size() < static_cast<std::size_t>(m * n)) jac.resize(static_cast<std::size_t>(m * n));
    auto col = [&](int j) { return jac.data() + static_cast<std::size_t>(j) * m; };
    const double h0 = std::sqrt(DBL_EPSILON);
    auto step = [h0](double v) {
        const double h = h0 * std::fabs(v);
        return h == 0.0 ? h0 : h;
    };
    double q[7];
    std::copy(p, p + 7, q);
    for (int j = 0; j < 7; ++j) {
        const double h = step(p[j]);
        const double dq = ((p[j] + h) - p[j]) / h;
        double* c = col(j);
        if (j == kSpotB) {
            std::fill(c, c + m, dq);
        } else if (j == kSpotA && p[kSpotA] != 0.0) {
            const double k = dq / p[kSpotA];
            for (int i = 0; i < m; ++i)
                c[i] = (f[i] + d->img[i] - p[kSpotB]) * k;
        } else {
            q[j] = p[j] + h;
            evalRot(d->rows, d->cols, q, c);
            q[j] = p[j];
            const double inv = 1.0 / h;
            for (int i = 0; i < m; ++i)
                c[i] = (c[i] - (f[i] + d->img[i])) * inv;
        }
    }
    using Col = Eigen::Map<const Eigen::VectorXd>;
    const Col fv(f, m);
    for (int j = 0; j < n; ++j) {
        const Col cj(col(j), m);
        for (int k = 0; k <= j; ++k)
            A[j * n + k] = A[k * n + j] = cj.dot(Col(col(k), m));
        g[j] = cj.dot(fv);
    }
    return allFiniteValues(jac.data(), m * n);
}

SpotFit fitSpot(const double* img, int rows, int cols, const std::vector<double>& start,
                bool rotated) {
    const int n = rotated ? 7 : 6;
    SpotFit f;
    const Eigen::Index ns = static_cast<Eigen::Index>(start.size());
    f.coeff = start;
    f.covar = SpotCovar::Zero(ns, ns);
    if (static_cast<int>(start.size()) != n || rows <= 0 || cols <= 0 || img == nullptr) return f;
    double par[kMaxFitParams];
    for (int k = 0; k < n; ++k)
        par[k] = start[static_cast<std::size_t>(k)];
    double cov[kMaxFitParams * kMaxFitParams];
    SpotData data{img, rows, cols, rotated};
    const bool small = rows <= kMaxSide && cols <= kMaxSide;
    const NormalFn normal = rotated ? rotNormal : (small ? axisNormal : nullptr);
    const LmOutcome r = lmfit(spotResiduals, &data, rows * cols, n, par, cov, normal);
    if (!r.ok) return f;
    f.ok = true;
    f.coeff.assign(par, par + n);
    f.covar = Eigen::Map<const SpotCovar>(cov, n, n);
    return f;
}

} // namespace

double foldTheta(double theta) {
    // Remainder with the sign of the divisor, as a floor-based modulo.
    double r = std::fmod(theta, kHalfPi);
    if (r != 0.0) {
        if (r < 0.0) r += kHalfPi;
    } else {
        r = 0.0;
    }
    return r;
}

std::vector<double> gauss2d(int rows, int cols, double a, double x0, double y0, double sx,
                            double sy, double b) {
    std::vector<double> out(static_cast<std::size_t>(rows > 0 && cols > 0 ? rows * cols : 0));
    const double p[6] = {a, x0, y0, sx, sy, b};
    if (!out.empty()) evalAxis(rows, cols, p, out.data());
    return out;
}

std::vector<double> rotgauss2d(int rows, int cols, double a, double x0, double y0, double sx,
                               double sy, double b, double theta) {
    std::vector<double> out(static_cast<std::size_t>(rows > 0 && cols > 0 ? rows * cols : 0));
    const double p[7] = {a, x0, y0, sx, sy, b, theta};
    if (!out.empty()) evalRot(rows, cols, p, out.data());
    return out;
}

SpotFit fit2dg(const double* img, int rows, int cols, const std::vector<double>& start) {
    return fitSpot(img, rows, cols, start, false);
}

SpotFit fit2dg(const std::vector<double>& img, int rows, int cols,
               const std::vector<double>& start) {
    if (img.size() != static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols))
        return fitSpot(nullptr, 0, 0, start, false);
    return fitSpot(img.data(), rows, cols, start, false);
}

SpotFit fit2dgrot(const double* img, int rows, int cols, const std::vector<double>& start) {
    return fitSpot(img, rows, cols, start, true);
}

SpotFit fit2dgrot(const std::vector<double>& img, int rows, int cols,
                  const std::vector<double>& start) {
    if (img.size() != static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols))
        return fitSpot(nullptr, 0, 0, start, true);
    return fitSpot(img.data(), rows, cols, start, true);
}
