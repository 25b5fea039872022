// Synthetic noisy spectra and spot patches shared by the fit benchmarks.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

struct NoiseModel {
    double readNoise = 5.0; // counts rms
    bool shotNoise = true;  // Poisson counts (one count per photo-electron)
};

struct SpotTruth {
    double a = 2000.0, x0 = 0.0, y0 = 0.0, sx = 1.5, sy = 3.0, b = 170.0, theta = 0.0;
};

struct SpotCase {
    SpotTruth truth;
    std::vector<double> img;   // 20 x 20, row-major
    std::vector<double> start; // six or seven values, as the measurement would start
};

struct LineCase {
    double centre = 0.0;
    std::vector<double> x, y; // full 2592-column spectrum
};

class PatchMaker {
public:
    explicit PatchMaker(std::uint64_t seed, NoiseModel noise = {}) : gen_(seed), noise_(noise) {}
    // Spot at a random sub-pixel position within +-1 pixel of the centre.
    SpotCase spot(bool rotated);
    // Spot with the given truth, fresh noise.
    std::vector<double> noisy(const std::vector<double>& expected);
    LineCase line();

private:
    std::mt19937_64 gen_;
    NoiseModel noise_;
};

// Expected counts of a spot (axis-aligned when theta == 0 and !rotated).
std::vector<double> expectedSpot(const SpotTruth& t, bool rotated);
