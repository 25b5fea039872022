// Synthetic laser line and spot for demonstrations and tests without a laser.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

// Uniform random numbers in [0, 1). Tests inject a fixed sequence; the program
// uses defaultUniform(), a generator seeded from the system's entropy source.
using Uniform01 = std::function<double()>;
Uniform01 defaultUniform();
// A reproducible generator for tests and benchmarks.
Uniform01 seededUniform(std::uint64_t seed);

// Settings of the simulation (the wmv fields of the same names).
struct SimParams {
    double simulate = 0.0; // simulated raw wavelength, nm; 0 = off
    bool simramp = false;  // ramp instead of jitter
    double simdx = 0.001;  // ramp step per spectrum, nm
    double simmx = 0.01;   // ramp limit, nm
    double maxy = 4096.0;  // full scale
};

// Advances the ramp offset simx0 by simdx, wrapping to -simmx past simmx.
void advanceRamp(double& simx0, double simdx, double simmx);

// Adds a line of height 0.58*maxy and width x[3]-x[0] to y, its centre drawn
// from simulate +- 0.004 nm (or the ramp in ramp mode, which advances simx0).
// Returns y unchanged when simulate is 0.
std::vector<double> noisygauss(const std::vector<double>& x, std::vector<double> y,
                               const SimParams& p, double& simx0, const Uniform01& rnd);
// Ramp variant: advances simx0, then adds the line at simulate + simx0.
std::vector<double> simramp(const std::vector<double>& x, std::vector<double> y, const SimParams& p,
                            double& simx0, const Uniform01& rnd);

// Synthetic rows x cols spot (row-major, reals) at column offset xoff from the
// patch centre, with +-10 % multiplicative pixel noise; ramp mode gives simramp2d.
std::vector<double> noisygauss2d(int rows, int cols, double xoff, const SimParams& p, double simx0,
                                 double q1, const Uniform01& rnd);
// Spot at xoff + simx0/q1, y0 = 0, widths 2.5 pixels; does not advance the ramp.
std::vector<double> simramp2d(int rows, int cols, double xoff, const SimParams& p, double simx0,
                              double q1, const Uniform01& rnd);
