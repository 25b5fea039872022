/*
 * Simulates measurements whose true values are known, by computing the expected counts from a
 * model and then adding noise. Spots and lines draw their truth first and pass through the same
 * noise step, all from one generator, so the seed and the order of calls together fix the results.
 */
#include "fit_patches.h"

#include <algorithm>

#include "analysis/fit1d.h"
#include "analysis/fit2d.h"

std::vector<double> expectedSpot(const SpotTruth& t, bool rotated) {
    return rotated ? rotgauss2d(20, 20, t.a, t.x0, t.y0, t.sx, t.sy, t.b, t.theta)
                   : gauss2d(20, 20, t.a, t.x0, t.y0, t.sx, t.sy, t.b);
}

std::vector<double> PatchMaker::noisy(const std::vector<double>& expected) {
    std::vector<double> out(expected.size());
    std::normal_distribution<double> read(0.0, noise_.readNoise);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        double v = expected[i];
        // The Poisson draw replaces the expected value, with its mean held at 0 or above; read
        // noise is added afterwards, so a dark pixel can still end up negative.
        if (noise_.shotNoise)
            v = static_cast<double>(
                std::poisson_distribution<long>(std::max(expected[i], 0.0))(gen_));
        out[i] = v + read(gen_);
    }
    return out;
}

SpotCase PatchMaker::spot(bool rotated) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    SpotCase c;
    c.truth.x0 = u(gen_);
    c.truth.y0 = u(gen_);
    c.truth.a = 2000.0 * (1.0 + 0.2 * u(gen_));
    if (rotated) c.truth.theta = 0.4 + 0.2 * u(gen_);
    c.img = noisy(expectedSpot(c.truth, rotated));
    // The measurement's start: initial vector with the height from the image.
    const double maxv = *std::max_element(c.img.begin(), c.img.end());
    // The centre starts at 0 although the truth lies up to a pixel away, so the fit has to find
    // it. A maximum of 2170 gives a start height of 2000.
    c.start = {maxv - 170.0, 0.0, 0.0, 1.5, 3.0, 170.0};
    if (rotated) c.start.push_back(0.5233333333333333);
    return c;
}

LineCase PatchMaker::line() {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    LineCase c;
    // Between 200 and 2200, so the line stays well clear of both ends of the spectrum.
    c.centre = 200.0 + 2000.0 * u(gen_);
    std::vector<double> expected(2592);
    c.x.resize(2592);
    for (int i = 0; i < 2592; ++i) {
        c.x[static_cast<std::size_t>(i)] = i;
        expected[static_cast<std::size_t>(i)] = gauss(i, 2000.0, c.centre, 1.5, 170.0);
    }
    c.y = noisy(expected);
    return c;
}
