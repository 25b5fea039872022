/*
 * Turns the calibration points into candidate scales and judges how far these can be trusted.
 * DoCalFit picks a degree from the number and spread of the points, DoPolyFit solves it through
 * polyFit on both column sets, and residSums, CheckOrder and verifySummary read the resulting
 * coefficients. Nothing is kept between calls: a fit that cannot be made comes back as an empty
 * optional, which DoCalFit turns into its failed flag and a message.
 */
#include "calibration/calfit.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include <Eigen/Dense>

std::string calprintf(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // The measuring pass uses up ap, so the writing pass needs its own copy taken beforehand.
    va_list ap2;
    va_copy(ap2, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string s(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0) std::vsnprintf(s.data(), s.size() + 1, fmt, ap2);
    va_end(ap2);
    return s;
}

// The vectors are parallel and size() looks at calibc alone, so a column added to CalPoints must
// also be added here and in clear().
void CalPoints::removeLast() {
    for (auto* v : {&calibc, &calibm, &calibrows, &calibo, &calibk, &calibr, &calibpkwidth,
                    &calibdevc, &calibdevk})
        if (!v->empty()) v->pop_back();
}

void CalPoints::clear() {
    for (auto* v : {&calibc, &calibm, &calibrows, &calibo, &calibk, &calibr, &calibpkwidth,
                    &calibdevc, &calibdevk})
        v->clear();
}

double newscalex(const Coeffs& c, double x) {
    return c[0] + c[1] * x + c[2] * x * x + c[3] * x * x * x;
}

std::optional<Coeffs> polyFit(const std::vector<double>& x, const std::vector<double>& y,
                              int degree) {
    if (degree < 0 || degree > 3 || x.size() != y.size()) return std::nullopt;
    const auto n = static_cast<Eigen::Index>(x.size());
    if (n < degree + 1) return std::nullopt;
    // Abscissas scaled to order one, so that the cubic's columns stay comparable.
    double s = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (!std::isfinite(x[i]) || !std::isfinite(y[i])) return std::nullopt;
        s = std::max(s, std::fabs(x[i]));
    }
    // With all abscissas zero this avoids 0/0; a degree-0 fit still works and higher ones fail the
    // rank test.
    if (s == 0.0) s = 1.0;
    Eigen::MatrixXd a(n, degree + 1);
    Eigen::VectorXd b(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        const double u = x[static_cast<std::size_t>(i)] / s;
        double p = 1.0;
        for (int k = 0; k <= degree; ++k, p *= u)
            a(i, k) = p;
        b(i) = y[static_cast<std::size_t>(i)];
    }
    Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(a);
    // Pivots below 1e-10 of the largest count as zero. Two points on the same column with degree 1
    // give two equal matrix columns, so rank 1 < 2 and no fit.
    qr.setThreshold(1e-10);
    if (qr.rank() < degree + 1) return std::nullopt;
    const Eigen::VectorXd u = qr.solve(b);
    Coeffs c{0.0, 0.0, 0.0, 0.0};
    double sk = 1.0;
    // Undoes the scaling: u(k) belongs to (x/s)^k, so c[k] = u(k)/s^k. With s = 2000, u(1) = 10
    // becomes c1 = 0.005.
    for (int k = 0; k <= degree; ++k, sk *= s) {
        c[static_cast<std::size_t>(k)] = u(k) / sk;
        if (!std::isfinite(c[static_cast<std::size_t>(k)])) return std::nullopt;
    }
    return c;
}

std::optional<Candidate> DoPolyFit(const CalPoints& p, int degree, const Coeffs& qcal,
                                   const Coeffs& scal) {
    if (p.size() == 0) return std::nullopt;
    if (degree == 0) {
        const auto mean = meanResidual(p);
        if (!mean) return std::nullopt;
        Candidate c{qcal, scal};
        c.newcalib[0] += *mean;
        c.newcalibs[0] += *mean;
        return c;
    }
    // Two independent fits to the same known wavelengths; one failing discards both, so the two
    // scales of a candidate always come from the same points.
    const auto a = polyFit(p.calibm, p.calibk, degree);
    const auto b = polyFit(p.calibdevc, p.calibk, degree);
    if (!a || !b) return std::nullopt;
    return Candidate{*a, *b};
}

ResidSums residSums(const CalPoints& p, const Coeffs& newcalib) {
    ResidSums r;
    // The old sum uses the residuals stored with the points, so it stays tied to the scale they
    // were measured with, whatever candidate is passed.
    for (std::size_t i = 0; i < p.size(); ++i) {
        r.oldsum += p.calibr[i] * p.calibr[i];
        const double d = newscalex(newcalib, p.calibc[i]) - p.calibk[i];
        r.newsum += d * d;
    }
    return r;
}

CalFitResult DoCalFit(const CalPoints& p, int ncols, const Coeffs& qcal, const Coeffs& scal,
                      Candidate& cand) {
    CalFitResult r;
    const int n = static_cast<int>(p.size());
    // One degree less than the number of points, held to 0..3: 3 points give 2, 4 or more give 3,
    // and no points give 0 instead of -1.
    r.order = std::max(0, std::min(3, n - 1));
    r.messages.push_back(calprintf("Attempting fit with %d points", n));
    if (n == 1) {
        const double shift = p.calibk[0] - p.calibo[0];
        r.messages.push_back(calprintf("Shift (in air): new %.4f, old %.4f, diff %.4f", p.calibk[0],
                                       p.calibo[0], shift));
        // Only this offset is written. The other coefficients stay as they came in, so the caller
        // must first seed cand with the current scale.
        cand.newcalib[0] = qcal[0] + shift;
        return r;
    }
    // Without points cand stays untouched, and the extremes below are not read from an empty
    // vector.
    if (n < 2) return r;
    const auto [lo, hi] = std::minmax_element(p.calibm.begin(), p.calibm.end());
    const double span = *hi - *lo;
    // Points close together say little about curvature elsewhere on the sensor. With 2000 columns
    // a span under 400 caps the degree at 1, under 1000 at 2; min keeps a lower degree already set
    // by few points.
    if (span < 0.2 * ncols) {
        r.order = std::min(r.order, 1);
        r.messages.push_back("Note: using linear calibration due to short calibration range");
    } else if (span < 0.5 * ncols) {
        r.order = std::min(r.order, 2);
        r.messages.push_back("Note: using quadratic calibration due to short calibration range");
    }
    const auto fit = DoPolyFit(p, r.order, qcal, scal);
    // On failure cand keeps its earlier value, while order still reports the degree that was
    // tried.
    if (!fit) {
        r.failed = true;
        r.messages.push_back("Calibration: unable to fit");
        return r;
    }
    cand = *fit;
    r.fitted = true;
    return r;
}

double expectedRange(double lambda, double sensorwidth, double pixelsize, double focal,
                     double grating) {
    // Sine of the Littrow angle, wavelength times line density over two; 500 is the 1000 lines/m
    // per line/mm, halved. For 600 nm and 2000 lines/mm it is 0.6, so the cosine is 0.8. With a
    // focal length of 0.1 m the dispersion is 0.1 * 2e6 / 0.8 = 2.5e5, and 2000 pixels of 5 um
    // span 40 nm. A sine above 1 yields NaN, which CheckOrder has to handle.
    const double s = lambda * 1e-9 * grating * 500.0;
    const double dispersion = focal * grating * 1000.0 / std::sqrt(1.0 - s * s);
    return sensorwidth * pixelsize * 1e9 / dispersion;
}

CheckResult CheckOrder(const CalPoints& p, const CheckInputs& in) {
    CheckResult r;
    const double a = newscalex(in.candidate, static_cast<double>(in.colstart + in.ncols));
    const double b = newscalex(in.candidate, static_cast<double>(in.colstart));
    // The wavelength may rise or fall with the column, so the ends are sorted.
    r.minlam = std::min(a, b);
    r.maxlam = std::max(a, b);
    const double w = r.maxlam - r.minlam;
    double kmin = 0.0, kmax = 0.0, kmean = 0.0;
    if (p.size() > 0) {
        const auto [lo, hi] = std::minmax_element(p.calibk.begin(), p.calibk.end());
        kmin = *lo;
        kmax = *hi;
        for (double k : p.calibk)
            kmean += k;
        kmean /= static_cast<double>(p.size());
    }
    // Known wavelengths from 500 to 515 nm on a range of 480 to 540 nm cover 25 %, which lands in
    // the middle branch below.
    r.coverage = w > 0.0 ? 100.0 * (kmax - kmin) / w : 0.0;
    const std::string first = calprintf(
        "WARNING: calibration data only covers %.0f%% of the full wavelength range.", r.coverage);
    if (r.coverage < 20.0) {
        r.text = first + "\n\nSelect Linear fit order for better accuracy outside the range of "
                         "calibration data, Quadratic or Cubic for better accuracy within the "
                         "calibrated range.";
        r.recommended = std::min(1, in.maxorder);
    } else if (r.coverage < 50.0) {
        r.text = first + "\n\nSelect Linear or Quadratic fit order for better accuracy outside "
                         "the range of calibration data, Cubic for better accuracy within the "
                         "calibrated range.";
        r.recommended = std::min(2, in.maxorder);
    } else {
        r.recommended = 3;
    }
    // Also limits the cubic choice above: with maxorder 2 the recommendation is 2, however good
    // the coverage.
    r.recommended = std::min(r.recommended, in.maxorder);
    r.expectedRange = expectedRange(kmean, in.sensorwidth, in.pixelsize, in.focal, in.grating);
    // Written as a negated <= so that a NaN expected range also warns; a plain > would let it
    // pass. An expected 40 nm accepts roughly 32 to 48 nm.
    if (!(std::fabs(1.0 - w / r.expectedRange) <= 0.2)) {
        if (!r.text.empty()) r.text += "\n";
        r.text += "\n*********** WARNING ***********\n";
        r.text += calprintf("Wavemeter range %.1fnm\nExpect approx %.1fnm\n", w, r.expectedRange);
        r.text += "Check grating spacing or try wider calibration range.\n";
        r.text += std::string(30, '*') + "\n";
    }
    return r;
}

std::optional<double> meanResidual(const CalPoints& p) {
    // An empty set would otherwise divide zero by zero.
    if (p.calibr.empty()) return std::nullopt;
    double mean = 0.0;
    for (double r : p.calibr)
        mean += r;
    mean /= static_cast<double>(p.calibr.size());
    if (!std::isfinite(mean)) return std::nullopt;
    return mean;
}

ShiftResult WmCalShift(const Coeffs& qcal, const Coeffs& scal, double shift) {
    ShiftResult r{qcal, scal, shift};
    r.qcal[0] += shift;
    r.scal[0] += shift;
    return r;
}

std::string verifySummary(const CalPoints& p, const Coeffs& candidate, const std::string& orderName,
                          bool shift, const CheckResult& check) {
    const std::size_t n = p.size();
    std::string s =
        calprintf("%s fit through %zu point%s\n", orderName.c_str(), n, n == 1 ? "" : "s");
    static const char* const names[4] = {"Offset", "Slope", "Curve", "Cube"};
    // The space flag in the format leaves room for a sign, so positive and negative coefficients
    // line up.
    for (std::size_t k = 0; k < 4; ++k)
        s += calprintf("  %-6s c%zu = % .10e\n", names[k], k, candidate[k]);
    if (n > 0) {
        ResidSums sums = residSums(p, candidate);
        // Residuals of 0.002 and 0.004 nm have mean 0.003, leaving 0.001 each way: 1.000 pm,
        // against 3.162 pm before.
        if (shift) {
            const double mean = meanResidual(p).value_or(0.0);
            sums.newsum = 0.0;
            for (double r : p.calibr)
                sums.newsum += (r - mean) * (r - mean);
        }
        const double rmsNew = std::sqrt(sums.newsum / static_cast<double>(n)) * 1000.0;
        const double rmsOld = std::sqrt(sums.oldsum / static_cast<double>(n)) * 1000.0;
        s += calprintf("RMS residual %.3f pm (before: %.3f pm)\n", rmsNew, rmsOld);
        const auto [lo, hi] = std::minmax_element(p.calibk.begin(), p.calibk.end());
        s += calprintf("Points from %.3f to %.3f nm cover %.0f%% of the range %.3f to %.3f nm", *lo,
                       *hi, check.coverage, check.minlam, check.maxlam);
    }
    return s;
}

// The range must not be negative, since std::clamp needs its lower bound no greater than the
// upper.
std::vector<double> clipResiduals(const std::vector<double>& r, double range) {
    std::vector<double> out;
    out.reserve(r.size());
    for (double v : r)
        out.push_back(std::clamp(v, -range, range));
    return out;
}
