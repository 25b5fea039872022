// Where light lands on the sensor: the instrument's grating and camera, and
// the factory calibration polynomial fitted to them.
//
// The grating (1800 lines/mm) is lit at a fixed angle of incidence; light of
// wavelength lambda (in the instrument's air) leaves it at the angle beta of
// the grating equation sin(alpha) + sin(beta) = lambda * lines. A camera lens
// of focal length f, its axis at angle betaAxis, images the angle onto the
// sensor row: column = axisColumn - f * tan(beta - betaAxis) / pixel pitch.
// The constants are chosen so that the range matches the instrument's usual
// scale (about 769.6 to 792.3 nm over 2592 columns).
#pragma once

#include <array>
#include <vector>

namespace orvemu {

namespace grating {
constexpr double kLinesPerNm = 1.8e-3;    // 1800 lines per mm
constexpr double kIncidenceDeg = 40.7738; // angle of incidence on the grating
constexpr double kAxisDeg = 48.8503;      // diffraction angle of the camera axis
constexpr double kFocalM = 0.091808;      // camera focal length
constexpr double kPixelM = 2.2e-6;        // sensor pixel pitch
constexpr double kAxisColumn = 1296.0;    // column on the camera axis
} // namespace grating

// Wavelength in the instrument's air (nm) that lands on column col, and the
// column where light of that wavelength lands (NaN beyond the grating's reach).
double airWavelengthAtColumn(double col);
double columnOfAirWavelength(double airnm);

// Value of the polynomial q0 + q1 x + q2 x^2 + ... at x.
double polynomial(const std::vector<double>& q, double x);

// Least-squares polynomial of the given degree through the points (x, y).
std::vector<double> fitPolynomial(const std::vector<double>& x, const std::vector<double>& y,
                                  int degree);

// The factory calibration: a least-squares cubic of the air wavelength over
// the sensor's columns (constant term first).
const std::vector<double>& factoryQcal();
// The calibration the instrument stores when its true dispersion differs from
// the factory one by miscalPm picometres: off by -miscalPm at column 0,
// +miscalPm at the last column and nothing in the middle (a cubic in between).
std::vector<double> storedQcal(double miscalPm);

} // namespace orvemu
