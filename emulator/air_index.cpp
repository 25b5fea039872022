#include "air_index.h"

#include <cmath>

namespace orvemu {

namespace {
constexpr double kGasConstant = 8.314510; // J / (mol K)
constexpr double kMolarWater = 0.018015;  // kg / mol

// Compressibility of moist air (BIPM 1981/91) at p Pa, T K, water mole fraction xw.
double compressibility(double p, double T, double xw) {
    const double t = T - 273.15;
    const double pt = p / T;
    return 1.0 -
           pt * (1.58123e-6 - 2.9331e-8 * t + 1.1043e-10 * t * t + (5.707e-6 - 2.051e-8 * t) * xw +
                 (1.9898e-4 - 2.376e-6 * t) * xw * xw) +
           pt * pt * (1.83e-11 - 0.765e-8 * xw * xw);
}

// Saturation vapour pressure over water, Pa, at T K.
double saturationPressure(double T) {
    return std::exp(1.2378847e-5 * T * T - 1.9121316e-2 * T + 33.93711047 - 6.3431645e3 / T);
}
} // namespace

double airRefractivity(double vacnm, const AirConditions& air) {
    const double s2 = (1000.0 / vacnm) * (1000.0 / vacnm); // wavenumber squared, um^-2
    const double p = air.pressureHpa * 100.0;
    const double t = air.tempC;
    const double T = t + 273.15;
    const double xc = air.co2ppm;

    // Standard dry air (15 degC, 101325 Pa, 450 ppm CO2), then the CO2 content.
    const double nas = 1e-8 * (5792105.0 / (238.0185 - s2) + 167917.0 / (57.362 - s2));
    const double naxs = nas * (1.0 + 0.534e-6 * (xc - 450.0));
    // Standard water vapour (20 degC, 1333 Pa).
    const double nws =
        1e-8 * 1.022 * (295.235 + 2.6422 * s2 - 0.032380 * s2 * s2 + 0.004028 * s2 * s2 * s2);

    const double molarAir = 1e-3 * (28.9635 + 12.011e-6 * (xc - 400.0));
    const double enhancement = 1.00062 + 3.14e-8 * p + 5.6e-7 * t * t;
    const double xw = enhancement * air.humidity * saturationPressure(T) / p;

    const double rhoAxs =
        101325.0 * molarAir / (compressibility(101325.0, 288.15, 0.0) * kGasConstant * 288.15);
    const double rhoWs =
        1333.0 * kMolarWater / (compressibility(1333.0, 293.15, 1.0) * kGasConstant * 293.15);
    const double z = compressibility(p, T, xw);
    const double rhoA = p * molarAir * (1.0 - xw) / (z * kGasConstant * T);
    const double rhoW = p * kMolarWater * xw / (z * kGasConstant * T);
    return rhoA / rhoAxs * naxs + rhoW / rhoWs * nws;
}

double vacuumToAir(double vacnm, const AirConditions& air) {
    return vacnm / (1.0 + airRefractivity(vacnm, air));
}

double airToVacuum(double airnm, const AirConditions& air) {
    // The index depends on the vacuum wavelength: a few fixed-point steps.
    double vac = airnm;
    for (int i = 0; i < 4; ++i)
        vac = airnm * (1.0 + airRefractivity(vac, air));
    return vac;
}

} // namespace orvemu
