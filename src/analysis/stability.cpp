#include "analysis/stability.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace stability {

struct Prepared::Sums {
    std::size_t size = 0;        // slots
    bool full = true;            // every slot holds a reading
    std::vector<long double> s;  // S[k]: sum of the first k readings about the mean
    std::vector<std::int64_t> c; // C[k]: filled slots among the first k (runs with holes)
};

namespace {

bool filled(double v) {
    return std::isfinite(v);
}

// A block of `full` slots (or weight) with `present` of it filled takes part.
bool covered(long long present, long long full) {
    return kCoverDen * present >= kCoverNum * full;
}

// Pooled terms with the white-noise excess of partly filled blocks: `sum` of
// the squared terms (each already halved), `excess` their white-noise
// variance beyond a full block's per unit white level, `base` a full block's.
struct Accumulator {
    double sum = 0.0, excess = 0.0, base = 0.0;
    std::size_t terms = 0;
    Pooled result(double white) const {
        Pooled p;
        p.terms = terms;
        if (terms == 0) return p;
        p.sum = sum;
        if (excess != 0.0) {
            // Take the white level's excess out, but never more than the
            // excess's share of the terms were they white noise alone: a few
            // terms that happen to read low keep their proportion rather
            // than lose the excess expected of typical ones.
            const double additive = white * excess;
            const double share = sum * excess / (base + excess);
            p.sum = sum - (std::fabs(additive) < std::fabs(share) ? additive : share);
        }
        return p;
    }
};

// Regularised lower incomplete gamma function P(a, x).
double gammaP(double a, double x) {
    if (x <= 0.0) return 0.0;
    const double lead = std::exp(-x + a * std::log(x) - std::lgamma(a));
    if (x < a + 1.0) {
        double term = 1.0 / a, sum = term;
        for (int n = 1; n < 100000; ++n) {
            term *= x / (a + n);
            sum += term;
            if (std::fabs(term) < std::fabs(sum) * 1e-16) break;
        }
        return sum * lead;
    }
    // Continued fraction for Q(a, x) (modified Lentz).
    const double tiny = 1e-300;
    double b = x + 1.0 - a, c = 1.0 / tiny, d = 1.0 / b, h = d;
    for (int i = 1; i < 100000; ++i) {
        const double an = -i * (i - a);
        b += 2.0;
        d = an * d + b;
        if (std::fabs(d) < tiny) d = tiny;
        c = b + an / c;
        if (std::fabs(c) < tiny) c = tiny;
        d = 1.0 / d;
        const double del = d * c;
        h *= del;
        if (std::fabs(del - 1.0) < 1e-16) break;
    }
    return 1.0 - lead * h;
}

// Quantile of the standard normal distribution, by bisection on erfc.
double normalQuantile(double p) {
    double lo = -40.0, hi = 40.0;
    for (int i = 0; i < 200; ++i) {
        const double mid = 0.5 * (lo + hi);
        if (0.5 * std::erfc(-mid / std::sqrt(2.0)) < p)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}

} // namespace

double medianSpacing(const std::vector<double>& t) {
    std::vector<double> d;
    for (std::size_t i = 1; i < t.size(); ++i)
        if (t[i] > t[i - 1]) d.push_back(t[i] - t[i - 1]);
    if (d.empty()) return 0.0;
    const std::size_t mid = d.size() / 2;
    std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(mid), d.end());
    return d[mid];
}

std::vector<Run> evenRuns(const std::vector<double>& t, double tau0, double tolerance) {
    std::vector<Run> runs;
    if (t.empty()) return runs;
    Run cur{0, 1};
    for (std::size_t i = 1; i < t.size(); ++i) {
        const double d = t[i] - t[i - 1];
        if (std::fabs(d - tau0) <= tolerance * tau0) {
            cur.end = i + 1;
        } else {
            runs.push_back(cur);
            cur = Run{i, i + 1};
        }
    }
    runs.push_back(cur);
    return runs;
}

std::vector<Run> oneRun(std::size_t n) {
    if (n == 0) return {};
    return {Run{0, n}};
}

std::optional<double> Pooled::deviation() const {
    if (terms == 0) return std::nullopt;
    return std::sqrt(sum / static_cast<double>(terms));
}

Prepared::Prepared(const std::vector<double>& y, std::vector<Run> runs) : runs_(std::move(runs)) {
    sums_.reserve(runs_.size());
    bool holes = false;
    for (const Run& r : runs_) {
        Sums u;
        u.size = r.size();
        std::size_t n = 0;
        for (std::size_t i = r.begin; i < r.end; ++i)
            n += filled(y[i]) ? 1 : 0;
        readings_ += n;
        u.full = n == u.size;
        // The mean in a loop of its own kind: a test inside the long-double
        // sum of every reading costs as much again.
        long double mean = 0.0L;
        if (u.full) {
            for (std::size_t i = r.begin; i < r.end; ++i)
                mean += y[i];
        } else {
            for (std::size_t i = r.begin; i < r.end; ++i)
                if (filled(y[i])) mean += y[i];
        }
        if (n > 0) mean /= static_cast<long double>(n);
        u.s.assign(u.size + 1, 0.0L);
        if (u.full) {
            for (std::size_t i = 0; i < u.size; ++i)
                u.s[i + 1] = u.s[i] + (static_cast<long double>(y[r.begin + i]) - mean);
        } else {
            holes = true;
            u.c.assign(u.size + 1, 0);
            for (std::size_t i = 0; i < u.size; ++i) {
                const double v = y[r.begin + i];
                const bool f = filled(v);
                u.s[i + 1] = u.s[i] + (f ? static_cast<long double>(v) - mean : 0.0L);
                u.c[i + 1] = u.c[i] + (f ? 1 : 0);
            }
        }
        sums_.push_back(std::move(u));
    }
    // The white-noise level corrects partly filled blocks only.
    if (!holes) return;
    long double whiteSum = 0.0L;
    std::size_t pairs = 0;
    for (const Run& r : runs_)
        for (std::size_t i = r.begin + 1; i < r.end; ++i)
            if (filled(y[i]) && filled(y[i - 1])) {
                const long double d = static_cast<long double>(y[i]) - y[i - 1];
                whiteSum += d * d / 2.0L;
                ++pairs;
            }
    if (pairs > 0) white_ = static_cast<double>(whiteSum / static_cast<long double>(pairs));
}

Prepared::Prepared(Prepared&&) noexcept = default;
Prepared& Prepared::operator=(Prepared&&) noexcept = default;
Prepared::~Prepared() = default;

std::size_t Prepared::possibleOverlappingTerms(std::size_t m) const {
    std::size_t n = 0;
    for (const Sums& r : sums_)
        if (m > 0 && r.size >= 2 * m) n += r.size - 2 * m + 1;
    return n;
}

namespace {

// The Allan difference of the blocks [j, j + m) and [j + m, j + 2m) of a run
// with holes, added to acc when both blocks take part.
void addAllanTerm(const Prepared::Sums& r, std::size_t j, std::size_t m, Accumulator& acc) {
    const std::int64_t c1 = r.c[j + m] - r.c[j], c2 = r.c[j + 2 * m] - r.c[j + m];
    const long long full = static_cast<long long>(m);
    if (!covered(c1, full) || !covered(c2, full)) return;
    const long double a1 = (r.s[j + m] - r.s[j]) / static_cast<long double>(c1);
    const long double a2 = (r.s[j + 2 * m] - r.s[j + m]) / static_cast<long double>(c2);
    const double d = static_cast<double>(a2 - a1);
    const double md = static_cast<double>(m);
    acc.sum += d * d / 2.0;
    acc.excess += (1.0 / static_cast<double>(c1) + 1.0 / static_cast<double>(c2) - 2.0 / md) / 2.0;
    acc.base += 1.0 / md;
    ++acc.terms;
}

} // namespace

Pooled Prepared::adev(std::size_t m) const {
    Accumulator acc;
    if (m == 0) return acc.result(white_);
    const long double md = static_cast<long double>(m);
    for (const auto& r : sums_) {
        const auto& s = r.s;
        const std::size_t blocks = r.size / m;
        if (blocks < 2) continue;
        if (!r.full) {
            for (std::size_t k = 1; k < blocks; ++k)
                addAllanTerm(r, (k - 1) * m, m, acc);
            continue;
        }
        long double prev = (s[m] - s[0]) / md;
        for (std::size_t k = 1; k < blocks; ++k) {
            const long double cur = (s[(k + 1) * m] - s[k * m]) / md;
            const double d = static_cast<double>(cur - prev);
            acc.sum += d * d / 2.0;
            prev = cur;
        }
        acc.terms += blocks - 1;
        acc.base += static_cast<double>(blocks - 1) / static_cast<double>(md);
    }
    return acc.result(white_);
}

Pooled Prepared::oadev(std::size_t m) const {
    Accumulator acc;
    if (m == 0) return acc.result(white_);
    const double md = static_cast<double>(m);
    for (const auto& r : sums_) {
        const auto& s = r.s;
        const std::size_t n = r.size;
        if (n < 2 * m) continue;
        if (!r.full) {
            for (std::size_t j = 0; j + 2 * m <= n; ++j)
                addAllanTerm(r, j, m, acc);
            continue;
        }
        double sum = 0.0;
        for (std::size_t j = 0; j + 2 * m <= n; ++j) {
            const double d = static_cast<double>(s[j + 2 * m] - 2.0L * s[j + m] + s[j]) / md;
            sum += d * d;
        }
        acc.sum += sum / 2.0;
        acc.terms += n - 2 * m + 1;
        acc.base += static_cast<double>(n - 2 * m + 1) / md;
    }
    return acc.result(white_);
}

namespace {

// A triangular average of a run with holes over [a, a + 2m - 1): weights
// t = 1, 2, .., m, .., 2, 1 on the filled slots. It slides along the run by
// whole blocks, exactly in integers for the weights:
//   N(a+1) = N(a) - B(a) + B(a+m), B(a) the readings' sum over [a, a+m);
//   W(a+1) = W(a) - C(a) + C(a+m), C(a) the filled slots of [a, a+m);
//   R(a+1) = R(a) - C(a) + m p(a+m), R(a) the rising half's weight;
//   Q(a+1) = Q(a) - 2 R(a) + 2 (W(a) - R(a)) + C(a) + C(a+m), the squared
//            weights;
//   X(a+1) = X(a) + 2 R(a) - (m+1) C(a), the sum of (u+1)(m-1-u) over the
//            filled slots a + u, u < m - 1: where a rising half starting at
//            a meets the falling half of the triangle m slots earlier.
class Triangle {
public:
    Triangle(const Prepared::Sums& r, std::size_t m, std::size_t a) : r_(r), m_(m), a_(a) {
        const std::int64_t md = static_cast<std::int64_t>(m);
        for (std::size_t l = 0; l + 1 < 2 * m; ++l) {
            const std::int64_t t = static_cast<std::int64_t>(std::min(l + 1, 2 * m - 1 - l));
            const std::int64_t p = filledAt(a + l);
            w_ += t * p;
            q_ += t * t * p;
            if (l < m) rise_ += t * p;
            if (l + 1 < m) x_ += t * (md - t) * p;
        }
        for (std::size_t i = a; i < a + m; ++i)
            num_ += r.s[i + m] - r.s[i];
    }
    // Moves on by one slot; the triangle must still end inside the run.
    void advance() {
        const std::int64_t md = static_cast<std::int64_t>(m_);
        const std::int64_t ca = box(a_), cm = box(a_ + m_);
        num_ += (r_.s[a_ + 2 * m_] - r_.s[a_ + m_]) - (r_.s[a_ + m_] - r_.s[a_]);
        q_ += -2 * rise_ + 2 * (w_ - rise_) + ca + cm;
        x_ += 2 * rise_ - (md + 1) * ca;
        w_ += cm - ca;
        rise_ += -ca + md * filledAt(a_ + m_);
        ++a_;
    }
    long double average() const { return num_ / static_cast<long double>(w_); }
    std::int64_t weight() const { return w_; }
    std::int64_t squares() const { return q_; }
    std::int64_t meeting() const { return x_; }

private:
    std::int64_t filledAt(std::size_t k) const { return r_.c[k + 1] - r_.c[k]; }
    std::int64_t box(std::size_t a) const { return r_.c[a + m_] - r_.c[a]; }
    const Prepared::Sums& r_;
    std::size_t m_, a_;
    long double num_ = 0.0L;
    std::int64_t w_ = 0, rise_ = 0, q_ = 0, x_ = 0;
};

// The modified Allan terms of a run with holes: T(j + m) - T(j) for the
// triangular averages T, each term's white-noise variance per unit level
// being Q(j)/W(j)^2 + Q(j+m)/W(j+m)^2 - 2 X(j+m)/(W(j) W(j+m)).
void addModifiedTerms(const Prepared::Sums& r, std::size_t m, Accumulator& acc) {
    const std::size_t count = r.size + 2 - 3 * m;
    const long long full = static_cast<long long>(m) * static_cast<long long>(m);
    const double mm = static_cast<double>(m);
    const double v0 = (mm * mm + 1.0) / (mm * mm * mm);
    Triangle early(r, m, 0), late(r, m, m);
    for (std::size_t j = 0; j < count; ++j) {
        if (j > 0) {
            early.advance();
            late.advance();
        }
        const std::int64_t w1 = early.weight(), w2 = late.weight();
        if (!covered(w1, full) || !covered(w2, full)) continue;
        const double term = static_cast<double>(late.average() - early.average());
        acc.sum += term * term / 2.0;
        acc.base += v0 / 2.0;
        ++acc.terms;
        if (w1 == full && w2 == full) continue;
        const double W1 = static_cast<double>(w1), W2 = static_cast<double>(w2);
        const double v = static_cast<double>(early.squares()) / (W1 * W1) +
                         static_cast<double>(late.squares()) / (W2 * W2) -
                         2.0 * static_cast<double>(late.meeting()) / (W1 * W2);
        acc.excess += (v - v0) / 2.0;
    }
}

} // namespace

Pooled Prepared::mdev(std::size_t m) const {
    Accumulator acc;
    if (m == 0) return acc.result(white_);
    const double m4 = std::pow(static_cast<double>(m), 4);
    for (const auto& r : sums_) {
        const auto& s = r.s;
        const std::size_t n = r.size;
        if (n + 2 <= 3 * m) continue;
        const std::size_t count = n + 2 - 3 * m;
        if (!r.full) {
            addModifiedTerms(r, m, acc);
            continue;
        }
        // Second differences D[i] = S[i+2m] - 2 S[i+m] + S[i], then the sum
        // of m neighbouring ones, slid along the run (each D worked out where
        // it is needed: no buffer of the run's length per factor).
        const auto second = [&s, m](std::size_t i) {
            return static_cast<double>(s[i + 2 * m] - 2.0L * s[i + m] + s[i]);
        };
        long double window = 0.0L;
        for (std::size_t i = 0; i < m; ++i)
            window += second(i);
        double sum = 0.0;
        for (std::size_t j = 0; j < count; ++j) {
            if (j > 0) window += static_cast<long double>(second(j + m - 1)) - second(j - 1);
            const double w = static_cast<double>(window);
            sum += w * w;
        }
        acc.sum += sum / (2.0 * m4);
        acc.terms += count;
        const double md = static_cast<double>(m);
        acc.base += static_cast<double>(count) * (md * md + 1.0) / (md * md * md) / 2.0;
    }
    return acc.result(white_);
}

Pooled adev(const std::vector<double>& y, const std::vector<Run>& runs, std::size_t m) {
    return Prepared(y, runs).adev(m);
}

Pooled oadev(const std::vector<double>& y, const std::vector<Run>& runs, std::size_t m) {
    return Prepared(y, runs).oadev(m);
}

Pooled mdev(const std::vector<double>& y, const std::vector<Run>& runs, std::size_t m) {
    return Prepared(y, runs).mdev(m);
}

std::optional<double> stdev(const std::vector<double>& y, const std::vector<Run>& runs) {
    long double sum = 0.0L;
    std::size_t n = 0;
    for (const Run& r : runs)
        for (std::size_t i = r.begin; i < r.end; ++i)
            if (filled(y[i])) {
                sum += y[i];
                ++n;
            }
    if (n < 2) return std::nullopt;
    const long double mean = sum / static_cast<long double>(n);
    long double ss = 0.0L;
    for (const Run& r : runs)
        for (std::size_t i = r.begin; i < r.end; ++i)
            if (filled(y[i])) ss += (y[i] - mean) * (y[i] - mean);
    return static_cast<double>(std::sqrt(ss / static_cast<long double>(n - 1)));
}

std::optional<double> driftRate(const std::vector<double>& t, const std::vector<double>& y,
                                const std::vector<Run>& runs) {
    long double tm = 0.0L, ym = 0.0L;
    std::size_t n = 0;
    for (const Run& r : runs)
        for (std::size_t i = r.begin; i < r.end; ++i)
            if (filled(y[i]) && std::isfinite(t[i])) {
                tm += t[i];
                ym += y[i];
                ++n;
            }
    if (n < 2) return std::nullopt;
    tm /= static_cast<long double>(n);
    ym /= static_cast<long double>(n);
    long double sxy = 0.0L, sxx = 0.0L;
    for (const Run& r : runs)
        for (std::size_t i = r.begin; i < r.end; ++i)
            if (filled(y[i]) && std::isfinite(t[i])) {
                sxy += (t[i] - tm) * (y[i] - ym);
                sxx += (t[i] - tm) * (t[i] - tm);
            }
    if (sxx <= 0.0L) return std::nullopt;
    return static_cast<double>(sxy / sxx);
}

std::vector<std::size_t> octaveFactors(const std::vector<Run>& runs) {
    std::size_t longest = 0;
    for (const Run& r : runs)
        longest = std::max(longest, r.size());
    std::vector<std::size_t> f;
    for (std::size_t m = 1; 2 * m <= longest; m *= 2)
        f.push_back(m);
    return f;
}

double chiSquaredQuantile(double p, double dof) {
    if (dof > 2000.0) {
        // Wilson-Hilferty: accurate to far better than a part in 10^4 here.
        const double z = normalQuantile(p);
        const double v = 2.0 / (9.0 * dof);
        return dof * std::pow(1.0 - v + z * std::sqrt(v), 3);
    }
    const double a = dof / 2.0;
    double lo = 0.0, hi = std::max(1.0, dof);
    while (gammaP(a, hi / 2.0) < p)
        hi *= 2.0;
    for (int i = 0; i < 200 && hi - lo > 1e-13 * hi; ++i) {
        const double mid = 0.5 * (lo + hi);
        if (gammaP(a, mid / 2.0) < p)
            lo = mid;
        else
            hi = mid;
    }
    return 0.5 * (lo + hi);
}

double edfWhiteFm(std::size_t n, std::size_t m) {
    // In terms of the N = n + 1 phase points the readings integrate to.
    const double N = static_cast<double>(n) + 1.0, md = static_cast<double>(m);
    const double edf = (3.0 * (N - 1.0) / (2.0 * md) - 2.0 * (N - 2.0) / N) * 4.0 * md * md /
                       (4.0 * md * md + 5.0);
    return std::max(edf, 1.0);
}

Interval confidenceInterval(double deviation, double dof, double confidence) {
    const double alpha = 1.0 - confidence;
    return Interval{deviation * std::sqrt(dof / chiSquaredQuantile(1.0 - alpha / 2.0, dof)),
                    deviation * std::sqrt(dof / chiSquaredQuantile(alpha / 2.0, dof))};
}

std::vector<TauPoint> stabilityTable(const std::vector<double>& y, const std::vector<Run>& runs,
                                     double tau0, std::vector<std::size_t> factors) {
    if (factors.empty()) factors = octaveFactors(runs);
    const Prepared prep(y, runs);
    std::vector<TauPoint> table;
    for (std::size_t m : factors) {
        const Pooled o = prep.oadev(m);
        if (o.terms == 0) continue;
        TauPoint pt;
        pt.m = m;
        pt.tau = static_cast<double>(m) * tau0;
        pt.n = o.terms;
        pt.oadev = o.deviation();
        const Pooled a = prep.adev(m);
        pt.adev = a.deviation();
        pt.mdev = prep.mdev(m).deviation();
        // Degrees of freedom of full runs, scaled by the share of their terms
        // that empty slots left.
        double edf = 0.0;
        for (const Run& r : runs)
            if (r.size() >= 2 * m) edf += edfWhiteFm(r.size(), m);
        edf *= static_cast<double>(o.terms) / static_cast<double>(prep.possibleOverlappingTerms(m));
        pt.oadevCi = confidenceInterval(*pt.oadev, std::min(edf, static_cast<double>(o.terms)));
        if (pt.adev) pt.adevCi = confidenceInterval(*pt.adev, static_cast<double>(a.terms));
        table.push_back(pt);
    }
    return table;
}

} // namespace stability
