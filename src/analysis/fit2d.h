// 2-D Gaussian spot fit of a small image patch.
//
// Grid: pixel (row r, column c) of a rows x cols patch sits at
// x = c - cols/2, y = r - rows/2 (integer halves; -10..9 for 20 x 20).
// Images are row-major, top row first (as read out, already turned upside down).
#pragma once

#include <cmath>
#include <vector>

#include <Eigen/Core>

// Parameter order of the models.
enum SpotParam { kSpotA = 0, kSpotX0, kSpotY0, kSpotSx, kSpotSy, kSpotB, kSpotTheta };

// Model values in row order, parameters (a, x0, y0, sx, sy, b).
std::vector<double> gauss2d(int rows, int cols, double a, double x0, double y0, double sx,
                            double sy, double b);
// Rotated model, theta folded into [0, pi/2) first.
std::vector<double> rotgauss2d(int rows, int cols, double a, double x0, double y0, double sx,
                               double sy, double b, double theta);
// theta modulo pi/2, result in [0, pi/2) (also for negative theta).
double foldTheta(double theta);

// Row-major like the state record's 2-D arrays, so it assigns to yvars directly.
using SpotCovar = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

struct SpotFit {
    bool ok = false;
    std::vector<double> coeff; // fitted parameters (on failure: the starting vector)
    SpotCovar covar;           // n x n covariance (on failure: zeros; +inf if not formed)
    // standard error of parameter i (sqrt of the diagonal)
    double stderror(int i) const { return std::sqrt(covar(i, i)); }
};

// Axis-aligned fit; start must hold six values (a, x0, y0, sx, sy, b).
SpotFit fit2dg(const double* img, int rows, int cols, const std::vector<double>& start);
SpotFit fit2dg(const std::vector<double>& img, int rows, int cols,
               const std::vector<double>& start);
// Rotated fit; start must hold seven values (..., theta).
SpotFit fit2dgrot(const double* img, int rows, int cols, const std::vector<double>& start);
SpotFit fit2dgrot(const std::vector<double>& img, int rows, int cols,
                  const std::vector<double>& start);
