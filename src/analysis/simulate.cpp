/*
 * Makes an artificial laser line on a sensor row and an artificial spot on a patch, with random
 * numbers from the caller's Uniform01. noisygauss and noisygauss2d choose between jitter and ramp.
 * The caller owns the ramp offset simx0: the row functions advance it by reference and the spot
 * functions only read it, so a spot made after its row sits at the same offset. A zero simulate
 * switches off the row functions only.
 */
#include "analysis/simulate.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

#include "analysis/fit1d.h"

namespace {

double uniform(const Uniform01& rnd, double lo, double hi) {
    return lo + (hi - lo) * rnd();
}

std::vector<double> addLine(const std::vector<double>& x, std::vector<double> y, double centre,
                            double maxy) {
    // The width below reads x[3], so a shorter row comes back unchanged.
    if (x.size() < 4) return y;
    const double height = 0.58 * maxy;
    const double sigma = x[3] - x[0];
    const std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i)
        y[i] += gauss(x[i], height, centre, sigma, 0.0);
    return y;
}

// Spot with multiplicative pixel noise 0.9 + 0.2 u on the grid x = c - cols/2, y = r - rows/2.
std::vector<double> spot(int rows, int cols, double a, double x0, double y0, double sx, double sy,
                         const Uniform01& rnd) {
    if (rows <= 0 || cols <= 0) return {};
    std::vector<double> ex(static_cast<std::size_t>(cols));
    for (int c = 0; c < cols; ++c) {
        // The halving is in integers: 5 columns run from -2 to 2, 4 columns from -2 to 1.
        const double dx = (c - cols / 2) - x0;
        // The Gaussian splits into a column and a row factor, so each exponential is worked out
        // once per column or row, not per pixel.
        ex[static_cast<std::size_t>(c)] = std::exp(-dx * dx / (2.0 * sx * sx));
    }
    std::vector<double> out(static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols));
    std::size_t k = 0;
    for (int r = 0; r < rows; ++r) {
        const double dy = (r - rows / 2) - y0;
        const double ey = a * std::exp(-dy * dy / (2.0 * sy * sy));
        for (int c = 0; c < cols; ++c, ++k)
            out[k] = ey * (0.9 + 0.2 * rnd()) * ex[static_cast<std::size_t>(c)];
    }
    return out;
}

} // namespace

Uniform01 defaultUniform() {
    // Copying a std::function copies its lambda, so the shared pointer makes copies continue one
    // sequence instead of repeating it.
    auto gen = std::make_shared<std::mt19937_64>(std::random_device{}());
    return [gen]() { return std::uniform_real_distribution<double>(0.0, 1.0)(*gen); };
}

Uniform01 seededUniform(std::uint64_t seed) {
    auto gen = std::make_shared<std::mt19937_64>(seed);
    return [gen]() { return std::uniform_real_distribution<double>(0.0, 1.0)(*gen); };
}

void advanceRamp(double& simx0, double simdx, double simmx) {
    simx0 = simx0 + simdx;
    // The overshoot is dropped: with a limit of 0.01, an offset of 0.0105 restarts at -0.01.
    if (simx0 > simmx) simx0 = -simmx;
}

std::vector<double> noisygauss(const std::vector<double>& x, std::vector<double> y,
                               const SimParams& p, double& simx0, const Uniform01& rnd) {
    if (p.simulate == 0.0) return y;
    if (p.simramp) return simramp(x, std::move(y), p, simx0, rnd);
    const double centre = uniform(rnd, p.simulate - 0.004, p.simulate + 0.004);
    return addLine(x, std::move(y), centre, p.maxy);
}

std::vector<double> simramp(const std::vector<double>& x, std::vector<double> y, const SimParams& p,
                            double& simx0, const Uniform01&) {
    if (p.simulate == 0.0) return y;
    // Advancing comes first, so from simx0 = 0 the first line already lies one simdx away from
    // simulate.
    advanceRamp(simx0, p.simdx, p.simmx);
    return addLine(x, std::move(y), p.simulate + simx0, p.maxy);
}

std::vector<double> noisygauss2d(int rows, int cols, double xoff, const SimParams& p, double simx0,
                                 double q1, const Uniform01& rnd) {
    if (p.simramp) return simramp2d(rows, cols, xoff, p, simx0, q1, rnd);
    // Jitter and widths grow with the patch: 10 rows give a scale of 2, a centre within 0.1 pixel
    // of xoff and widths of about 0.93 to 1.07 pixels.
    const double scale = rows / 5.0;
    // The draws run in a fixed order, height, centre, widths, then pixels, and an injected
    // sequence relies on it.
    const double a = 0.58 * p.maxy * uniform(rnd, 0.98, 1.02);
    const double x0 = xoff + 0.05 * scale * uniform(rnd, -1.0, 1.0);
    const double y0 = 0.05 * scale * uniform(rnd, -1.0, 1.0);
    const double sx = scale * uniform(rnd, 1.4, 1.6) / 3.0;
    const double sy = scale * uniform(rnd, 1.4, 1.6) / 3.0;
    return spot(rows, cols, a, x0, y0, sx, sy, rnd);
}

std::vector<double> simramp2d(int rows, int cols, double xoff, const SimParams& p, double simx0,
                              double q1, const Uniform01& rnd) {
    // Dividing nm by nm per column gives columns: 0.01 / -0.005 shifts the spot by -2. A zero q1
    // leaves it at xoff.
    const double x0 = xoff + (q1 != 0.0 ? simx0 / q1 : 0.0);
    return spot(rows, cols, 0.58 * p.maxy, x0, 0.0, 2.5, 2.5, rnd);
}
