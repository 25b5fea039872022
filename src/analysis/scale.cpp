/*
 * Converts between sensor columns and raw wavelength, and works out how temperature moves the
 * line. scalex evaluates the calibration polynomial, columnOfWavelength inverts it, and waverange
 * applies it to both ends of a window, giving limits of the kind gratingTerms takes.
 */
#include "analysis/scale.h"

#include <algorithm>
#include <cmath>

double scalex(const std::vector<double>& qcal, double x) {
    // Horner form of q3 x^3 + q2 x^2 + q1 x + q0.
    double lambda = 0.0;
    // Testing before the decrement lets the unsigned k reach 0 without wrapping. For (800, -0.01)
    // and x = 100 lambda goes from -0.01 to 799.
    for (std::size_t k = std::min<std::size_t>(qcal.size(), 4); k-- > 0;)
        lambda = lambda * x + qcal[k];
    return lambda;
}

double columnOfWavelength(const std::vector<double>& qcal, double lambda, double guess) {
    double x = guess;
    for (int i = 0; i < 50; ++i) {
        double slope = 0.0; // d scalex / dx
        for (std::size_t k = std::min<std::size_t>(qcal.size(), 4); k-- > 1;)
            slope = slope * x + static_cast<double>(k) * qcal[k];
        // The negated comparison also catches a NaN slope; a zero slope would divide by zero.
        if (!(std::fabs(slope) > 0.0) || !std::isfinite(slope)) break;
        const double step = (scalex(qcal, x) - lambda) / slope;
        x -= step;
        if (!std::isfinite(x)) break;
        if (std::fabs(step) < 1e-9) return x;
    }
    return std::nan("");
}

WaveRange waverange(const std::vector<double>& qcal, int colstart, int ncols) {
    WaveRange r;
    // The ends are not sorted: minlambda is the smaller one only when wavelength falls along the
    // row.
    r.minlambda = scalex(qcal, static_cast<double>(colstart + ncols + 1));
    r.maxlambda = scalex(qcal, static_cast<double>(colstart));
    return r;
}

double CorrectDriftTemp(double dcol_dT, double temp, double calibtemp) {
    return dcol_dT * (temp - calibtemp);
}

GratingTerms gratingTerms(double minlambda, double maxlambda, double q1, double grating, double tco,
                          double focal, double pixelsize) {
    GratingTerms g;
    g.lambdac_mm = 5e-07 * (maxlambda + minlambda);
    // A centre of 800 nm and 1200 lines per mm give 0.48. Above 1 asin returns NaN, which carries
    // into the terms below.
    g.sinlittrow = 0.5 * g.lambdac_mm * grating;
    g.littrow = std::asin(g.sinlittrow);
    g.coslittrow = std::cos(g.littrow);
    const double sign = q1 > 0.0 ? 1.0 : (q1 < 0.0 ? -1.0 : 0.0);
    g.dcol_dT_grating = sign * tco * focal * grating * g.lambdac_mm / (g.coslittrow * pixelsize);
    return g;
}
