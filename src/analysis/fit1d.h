// 1-D Gaussian line fit along a sensor row.
#pragma once

#include <cstddef>
#include <vector>

// g(x) = a exp(-(x - x0)^2 / (2 sigma^2)) + b
double gauss(double x, double a, double x0, double sigma, double b);

struct LineFit {
    bool ok = false;
    double centre = 0.0; // fitted x0, in the units of x
    double uncertainty =
        999.0;               // standard error of x0 (infinite if the covariance cannot be formed)
    double width = 999.0;    // fitted sigma, sign as fitted
    double height = 1.0;     // fitted a
    double background = 0.0; // fitted b; on failure the starting background
};

// Fits a Gaussian plus background to the at most 2*dx samples around the largest
// sample (searched away from the first and last dx samples), starting from the
// background bgnd. On failure: centre 0, uncertainty 999, width 999, height 1,
// background = bgnd, ok = false. The caller keeps result.background as its next bgnd.
LineFit fitmygz(const double* x, const double* y, std::size_t n, int dx, double bgnd);
LineFit fitmygz(const std::vector<double>& x, const std::vector<double>& y, int dx, double bgnd);
