#include "analysis/stability.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace stability {

namespace {

// Running sums of one run with its mean removed: S[k] = sum of the first k
// readings. Long double keeps the second differences exact enough for
// drifting data of a million readings.
std::vector<long double> prefixSums(const std::vector<double>& y, const Run& r) {
    long double mean = 0.0L;
    for (std::size_t i = r.begin; i < r.end; ++i)
        mean += y[i];
    mean /= static_cast<long double>(r.size());
    std::vector<long double> s(r.size() + 1, 0.0L);
    for (std::size_t i = 0; i < r.size(); ++i)
        s[i + 1] = s[i] + (static_cast<long double>(y[r.begin + i]) - mean);
    return s;
}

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
    for (const Run& r : runs_)
        sums_.push_back(r.size() ? prefixSums(y, r) : std::vector<long double>(1, 0.0L));
}

Pooled Prepared::adev(std::size_t m) const {
    Pooled p;
    if (m == 0) return p;
    const long double md = static_cast<long double>(m);
    for (const auto& s : sums_) {
        const std::size_t blocks = (s.size() - 1) / m;
        if (blocks < 2) continue;
        long double prev = (s[m] - s[0]) / md;
        for (std::size_t k = 1; k < blocks; ++k) {
            const long double cur = (s[(k + 1) * m] - s[k * m]) / md;
            const double d = static_cast<double>(cur - prev);
            p.sum += d * d / 2.0;
            prev = cur;
        }
        p.terms += blocks - 1;
    }
    return p;
}

Pooled Prepared::oadev(std::size_t m) const {
    Pooled p;
    if (m == 0) return p;
    const double md = static_cast<double>(m);
    for (const auto& s : sums_) {
        const std::size_t n = s.size() - 1;
        if (n < 2 * m) continue;
        double sum = 0.0;
        for (std::size_t j = 0; j + 2 * m <= n; ++j) {
            const double d = static_cast<double>(s[j + 2 * m] - 2.0L * s[j + m] + s[j]) / md;
            sum += d * d;
        }
        p.sum += sum / 2.0;
        p.terms += n - 2 * m + 1;
    }
    return p;
}

Pooled Prepared::mdev(std::size_t m) const {
    Pooled p;
    if (m == 0) return p;
    const double m4 = std::pow(static_cast<double>(m), 4);
    std::vector<double> d;
    for (const auto& s : sums_) {
        const std::size_t n = s.size() - 1;
        if (n + 2 <= 3 * m) continue;
        // Second differences D[i] = S[i+2m] - 2 S[i+m] + S[i], then the sum
        // of m neighbouring ones, slid along the run.
        d.resize(n - 2 * m + 1);
        for (std::size_t i = 0; i < d.size(); ++i)
            d[i] = static_cast<double>(s[i + 2 * m] - 2.0L * s[i + m] + s[i]);
        long double window = 0.0L;
        for (std::size_t i = 0; i < m; ++i)
            window += d[i];
        const std::size_t count = n + 2 - 3 * m;
        double sum = 0.0;
        for (std::size_t j = 0; j < count; ++j) {
            if (j > 0) window += static_cast<long double>(d[j + m - 1]) - d[j - 1];
            const double w = static_cast<double>(window);
            sum += w * w;
        }
        p.sum += sum / (2.0 * m4);
        p.terms += count;
    }
    return p;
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
        for (std::size_t i = r.begin; i < r.end; ++i, ++n)
            sum += y[i];
    if (n < 2) return std::nullopt;
    const long double mean = sum / static_cast<long double>(n);
    long double ss = 0.0L;
    for (const Run& r : runs)
        for (std::size_t i = r.begin; i < r.end; ++i)
            ss += (y[i] - mean) * (y[i] - mean);
    return static_cast<double>(std::sqrt(ss / static_cast<long double>(n - 1)));
}

std::optional<double> driftRate(const std::vector<double>& t, const std::vector<double>& y,
                                const std::vector<Run>& runs) {
    long double sxy = 0.0L, sxx = 0.0L;
    for (const Run& r : runs) {
        if (r.size() < 2) continue;
        long double tm = 0.0L, ym = 0.0L;
        for (std::size_t i = r.begin; i < r.end; ++i) {
            tm += t[i];
            ym += y[i];
        }
        tm /= static_cast<long double>(r.size());
        ym /= static_cast<long double>(r.size());
        for (std::size_t i = r.begin; i < r.end; ++i) {
            sxy += (t[i] - tm) * (y[i] - ym);
            sxx += (t[i] - tm) * (t[i] - tm);
        }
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
        double edf = 0.0;
        for (const Run& r : runs)
            if (r.size() >= 2 * m) edf += edfWhiteFm(r.size(), m);
        pt.oadevCi = confidenceInterval(*pt.oadev, std::min(edf, static_cast<double>(o.terms)));
        if (pt.adev) pt.adevCi = confidenceInterval(*pt.adev, static_cast<double>(a.terms));
        table.push_back(pt);
    }
    return table;
}

} // namespace stability
