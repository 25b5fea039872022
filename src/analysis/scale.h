// Wavelength scale of the sensor row, temperature drift of the line position
// and the grating terms that follow from the Littrow mounting.
#pragma once

#include <vector>

// Raw wavelength in nm of the (real) sensor column x, from the calibration
// polynomial qcal = (q0, q1, q2, q3), constant term first. Missing higher
// coefficients count as zero.
double scalex(const std::vector<double>& qcal, double x);

// The (real) column whose raw wavelength is lambda: the scale inverted by
// Newton's method from the column `guess`. NaN when it does not converge.
double columnOfWavelength(const std::vector<double>& qcal, double lambda, double guess);

// Wavelength range covered by a read-out window: minlambda at column
// colstart + ncols + 1 (one past the last column), maxlambda at colstart.
struct WaveRange {
    double minlambda = 0.0;
    double maxlambda = 0.0;
};
WaveRange waverange(const std::vector<double>& qcal, int colstart, int ncols);

// Column shift dcol_dT * (temp - calibtemp) that the line suffers from the
// instrument temperature.
double CorrectDriftTemp(double dcol_dT, double temp, double calibtemp);

// Grating terms at the centre of the range.
struct GratingTerms {
    double lambdac_mm = 0.0;      // 5e-7 * (maxlambda + minlambda), central wavelength in mm
    double sinlittrow = 0.0;      // 0.5 * lambdac * grating
    double littrow = 0.0;         // Littrow angle, rad
    double coslittrow = 0.0;      // cos(littrow)
    double dcol_dT_grating = 0.0; // line shift in columns per K from the grating's expansion
};
// q1: linear calibration coefficient (only its sign is used); grating in lines
// per mm; tco per K; focal and pixelsize in m.
GratingTerms gratingTerms(double minlambda, double maxlambda, double q1, double grating, double tco,
                          double focal, double pixelsize);
