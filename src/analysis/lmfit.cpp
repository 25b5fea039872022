#include "analysis/lmfit.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include <Eigen/Cholesky>
#include <Eigen/Core>

namespace {

using SmallMat =
    Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, 0, kMaxFitParams, kMaxFitParams>;
using SmallVec = Eigen::Matrix<double, Eigen::Dynamic, 1, 0, kMaxFitParams, 1>;
using ColMap = Eigen::Map<Eigen::VectorXd>;

constexpr double kTol = 1.49012e-08;

// Work arrays, kept per thread so that repeated fits do not allocate.
struct Workspace {
    std::vector<double> jac, f, fnew;
    void resize(int m, int n) {
        const std::size_t mm = static_cast<std::size_t>(m);
        if (f.size() < mm) f.resize(mm);
        if (fnew.size() < mm) fnew.resize(mm);
        if (jac.size() < mm * static_cast<std::size_t>(n))
            jac.resize(mm * static_cast<std::size_t>(n));
    }
};

void fillInf(double* covar, int n) {
    for (int k = 0; k < n * n; ++k)
        covar[k] = std::numeric_limits<double>::infinity();
}

bool allFinite(const double* v, int m) {
    int finite = 1; // v - v is 0 for finite v, NaN otherwise
    for (int i = 0; i < m; ++i)
        finite &= (v[i] - v[i]) == 0.0;
    return finite != 0;
}

class Solver {
public:
    Solver(ResidualFn fn, const void* ctx, int m, int n, Workspace& ws)
        : fn_(fn), ctx_(ctx), m_(m), n_(n), ws_(ws) {}

    int nfev = 0;

    bool eval(const double* p, double* out) {
        ++nfev;
        return fn_(ctx_, m_, n_, p, out) && allFinite(out, m_);
    }

    double* col(int j) { return ws_.jac.data() + static_cast<std::size_t>(j) * m_; }

    // Forward-difference Jacobian at p (residuals f), then A = J^T J, g = J^T f.
    bool jacobian(double* p, const double* f, SmallMat& A, SmallVec& g) {
        const double h0 = std::sqrt(DBL_EPSILON);
        for (int j = 0; j < n_; ++j) {
            const double pj = p[j];
            double h = h0 * std::fabs(pj);
            if (h == 0.0) h = h0;
            p[j] = pj + h;
            double* c = col(j);
            const bool ok = eval(p, c);
            p[j] = pj;
            if (!ok) return false;
            const double inv = 1.0 / h;
            for (int i = 0; i < m_; ++i)
                c[i] = (c[i] - f[i]) * inv;
        }
        const ColMap fv(const_cast<double*>(f), m_);
        for (int j = 0; j < n_; ++j) {
            const ColMap cj(col(j), m_);
            for (int k = 0; k <= j; ++k)
                A(j, k) = A(k, j) = cj.dot(ColMap(col(k), m_));
            g(j) = cj.dot(fv);
        }
        return true;
    }

private:
    ResidualFn fn_;
    const void* ctx_;
    int m_, n_;
    Workspace& ws_;
};

double sumsq(const double* v, int m) {
    return ColMap(const_cast<double*>(v), m).squaredNorm();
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
    Solver s(fn, ctx, m, n, ws);
    const int maxfev = 200 * (n + 1);
    double* f = ws.f.data();
    double* fnew = ws.fnew.data();

    SmallMat A(n, n), M(n, n);
    SmallVec g(n), h(n), D(n), pv(n), Dh(n);
    bool jacAtP = false; // A and g belong to the current p

    auto finish = [&](int info) {
        out.info = info;
        out.ok = info >= 1 && info <= 4;
        for (int k = 0; k < n; ++k)
            if (!std::isfinite(p[k])) out.ok = false;
        out.nfev = s.nfev;
        if (!out.ok) {
            fillInf(covar, n);
            return out;
        }
        out.ssr = sumsq(f, m);
        // Covariance from the Jacobian at the solution itself: the last one
        // when the final step was not taken, else a fresh one.
        const bool jacOk = m > n && (jacAtP || s.jacobian(p, f, A, g));
        out.nfev = s.nfev;
        if (!jacOk) {
            fillInf(covar, n);
            return out;
        }
        const Eigen::LLT<SmallMat> llt(A);
        if (llt.info() != Eigen::Success) {
            fillInf(covar, n);
            return out;
        }
        const SmallMat inv = llt.solve(SmallMat::Identity(n, n)) * (out.ssr / (m - n));
        for (int a = 0; a < n; ++a)
            for (int b = 0; b < n; ++b)
                covar[a * n + b] = inv(a, b);
        if (!allFinite(covar, n * n)) fillInf(covar, n);
        return out;
    };

    if (!s.eval(p, f)) return finish(-1);
    double S = sumsq(f, m);

    double mu = 1e-3, nu = 2.0;
    bool first = true;
    for (;;) {
        if (!s.jacobian(p, f, A, g)) return finish(-1);
        // Scale of each variable: the largest Jacobian column norm met so far.
        for (int j = 0; j < n; ++j) {
            const double cn = std::sqrt(A(j, j));
            D(j) = first ? (cn == 0.0 ? 1.0 : cn) : std::max(D(j), cn);
        }
        first = false;
        if ((g.array() == 0.0).all()) return finish(4);

        for (;;) {
            M = A;
            M.diagonal().array() += mu * D.array().square();
            const Eigen::LLT<SmallMat> llt(M);
            if (llt.info() != Eigen::Success) {
                mu *= nu;
                nu *= 2.0;
                if (!std::isfinite(mu)) return finish(-1);
                continue;
            }
            h = -llt.solve(g);
            for (int j = 0; j < n; ++j)
                pv(j) = p[j] + h(j);
            const double xnorm =
                (D.array() * Eigen::Map<const SmallVec>(p, n).array()).matrix().norm();
            Dh = (D.array() * h.array()).matrix();
            const double dnorm = Dh.norm();
            if (!s.eval(pv.data(), fnew)) return finish(-1);
            const double Snew = sumsq(fnew, m);

            // Reductions of the sum of squares relative to the current one.
            const double pred = (h.dot(A * h) + 2.0 * mu * Dh.squaredNorm()) / S;
            const double act = (S - Snew) / S;
            const double ratio = pred > 0.0 ? act / pred : 0.0;
            const bool accept = ratio >= 1e-4;
            if (accept) {
                for (int j = 0; j < n; ++j)
                    p[j] = pv(j);
                std::swap(f, fnew);
                S = Snew;
                jacAtP = false;
                const double t = 2.0 * ratio - 1.0;
                mu *= std::max(1.0 / 3.0, 1.0 - t * t * t);
                nu = 2.0;
            } else {
                mu *= nu;
                nu *= 2.0;
            }

            int info = 0;
            if (std::fabs(act) <= kTol && pred <= kTol && ratio <= 2.0) info = 1;
            if (dnorm <= kTol * xnorm) info = info == 1 ? 3 : 2;
            if (S == 0.0) info = info ? info : 1;
            if (info) {
                // The winning residuals live in f; keep the buffers' roles.
                if (f != ws.f.data()) {
                    std::copy(f, f + m, ws.f.data());
                    f = ws.f.data();
                    fnew = ws.fnew.data();
                }
                return finish(info);
            }
            if (s.nfev >= maxfev) return finish(5);
            if (accept) break;
        }
    }
}
