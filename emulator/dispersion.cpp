/*
 * Converts between sensor columns and air wavelengths through the grating geometry, and derives
 * the calibration polynomials from it. The two column functions are exact inverses within the
 * grating's reach. factoryQcal samples the forward one across the sensor and passes the points to
 * fitPolynomial, which sets up normal equations for solve; storedQcal then bends that cubic by a
 * chosen error. Coefficients run from the constant term upwards throughout.
 */
#include "dispersion.h"

#include "sensor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvemu {

namespace {
constexpr double kDeg = 3.14159265358979323846 / 180.0;

double sinIncidence() {
    return std::sin(grating::kIncidenceDeg * kDeg);
}

// Solves the small symmetric system a x = b (Gaussian elimination, partial pivoting).
std::vector<double> solve(std::vector<std::vector<double>> a, std::vector<double> b) {
    const std::size_t n = b.size();
    for (std::size_t k = 0; k < n; ++k) {
        std::size_t piv = k;
        for (std::size_t i = k + 1; i < n; ++i)
            if (std::fabs(a[i][k]) > std::fabs(a[piv][k])) piv = i;
        // Rows of a and b must be swapped together, or the right-hand sides would belong to other
        // equations. Taking the largest pivot keeps the divisions below well behaved.
        std::swap(a[k], a[piv]);
        std::swap(b[k], b[piv]);
        for (std::size_t i = k + 1; i < n; ++i) {
            const double m = a[i][k] / a[k][k];
            for (std::size_t j = k; j < n; ++j)
                a[i][j] -= m * a[k][j];
            b[i] -= m * b[k];
        }
    }
    std::vector<double> x(n, 0.0);
    for (std::size_t k = n; k-- > 0;) {
        double s = b[k];
        for (std::size_t j = k + 1; j < n; ++j)
            s -= a[k][j] * x[j];
        x[k] = s / a[k][k];
    }
    return x;
}
} // namespace

double airWavelengthAtColumn(double col) {
    // Offset from the axis as a tangent. It is subtracted as an angle below, so higher columns
    // receive shorter wavelengths; column 1296 gives off = 0 and about 781.1 nm.
    const double off = (col - grating::kAxisColumn) * grating::kPixelM / grating::kFocalM;
    const double beta = grating::kAxisDeg * kDeg - std::atan(off);
    return (sinIncidence() + std::sin(beta)) / grating::kLinesPerNm;
}

double columnOfAirWavelength(double airnm) {
    const double sinBeta = airnm * grating::kLinesPerNm - sinIncidence();
    // Written as a negated comparison so that a NaN input also ends here.
    if (!(std::fabs(sinBeta) < 1.0)) return std::numeric_limits<double>::quiet_NaN();
    const double beta = std::asin(sinBeta);
    return grating::kAxisColumn -
           grating::kFocalM * std::tan(beta - grating::kAxisDeg * kDeg) / grating::kPixelM;
}

double polynomial(const std::vector<double>& q, double x) {
    double v = 0.0;
    // Horner's scheme from the highest coefficient down; an empty vector gives 0.
    for (std::size_t i = q.size(); i-- > 0;)
        v = v * x + q[i];
    return v;
}

std::vector<double> fitPolynomial(const std::vector<double>& x, const std::vector<double>& y,
                                  int degree) {
    // Normal equations in the scaled variable u = (x - mid) / half, for a
    // well-conditioned system; the result is expanded back into powers of x.
    const std::size_t m = static_cast<std::size_t>(degree) + 1;
    // Needs at least one point, as front() is read unconditionally.
    double lo = x.front(), hi = x.front();
    for (double v : x) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    // If all x are equal, half becomes 1 to avoid dividing by zero.
    const double mid = 0.5 * (lo + hi), half = hi > lo ? 0.5 * (hi - lo) : 1.0;
    std::vector<std::vector<double>> a(m, std::vector<double>(m, 0.0));
    // The matrix entries need powers up to twice the degree, hence 2m - 1 of them: 7 for a cubic.
    std::vector<double> b(m, 0.0), pw(2 * m - 1);
    for (std::size_t k = 0; k < x.size(); ++k) {
        const double u = (x[k] - mid) / half;
        pw[0] = 1.0;
        for (std::size_t j = 1; j < pw.size(); ++j)
            pw[j] = pw[j - 1] * u;
        for (std::size_t i = 0; i < m; ++i) {
            b[i] += pw[i] * y[k];
            for (std::size_t j = 0; j < m; ++j)
                a[i][j] += pw[i + j];
        }
    }
    const std::vector<double> c = solve(a, b);
    // sum c_i ((x - mid)/half)^i expanded with the binomial theorem.
    std::vector<double> q(m, 0.0);
    for (std::size_t i = 0; i < m; ++i) {
        const double ci = c[i] / std::pow(half, static_cast<double>(i));
        double binom = 1.0;
        for (std::size_t j = 0; j <= i; ++j) {
            q[j] += ci * binom * std::pow(-mid, static_cast<double>(i - j));
            // Steps from one binomial coefficient to the next; for i = 3 it runs through 1, 3, 3,
            // 1.
            binom = binom * static_cast<double>(i - j) / static_cast<double>(j + 1);
        }
    }
    return q;
}

const std::vector<double>& factoryQcal() {
    // Fitted once, on the first call; later calls return a reference to the same vector.
    static const std::vector<double> q = [] {
        std::vector<double> x, y;
        for (int c = 0; c <= kSensorWidth; c += 4) {
            x.push_back(c);
            y.push_back(airWavelengthAtColumn(c));
        }
        return fitPolynomial(x, y, 3);
    }();
    return q;
}

std::vector<double> storedQcal(double miscalPm) {
    // factory - k d^3 with d = 2 x / (W - 1) - 1 running from -1 to 1.
    std::vector<double> q = factoryQcal();
    // Picometres to nanometres, the unit of the polynomial.
    const double k = 1e-3 * miscalPm;
    const double a = 2.0 / (kSensorWidth - 1);
    // These are the terms of (a x - 1)^3 = a^3 x^3 - 3 a^2 x^2 + 3 a x - 1, each times k. With
    // miscalPm = 10 the stored curve lies 0.01 nm above the factory one at column 0 and 0.01 nm
    // below it at the last column.
    q[0] -= k * -1.0;
    q[1] -= k * 3.0 * a;
    q[2] -= k * -3.0 * a * a;
    q[3] -= k * a * a * a;
    return q;
}

} // namespace orvemu
