// Refractive index of moist air after Ciddor (1996): the emulator's own
// model of the air inside the instrument, independent of the application's
// simplified dispersion formula.
#pragma once

namespace orvemu {

struct AirConditions {
    double pressureHpa = 1013.25;
    double tempC = 15.0;
    double humidity = 0.0; // relative humidity, 0 ... 1
    double co2ppm = 400.0;
};

// Refractivity n - 1 of air for light of vacuum wavelength vacnm (nm).
double airRefractivity(double vacnm, const AirConditions& air);

// Wavelength in that air of light of vacuum wavelength vacnm, and back.
double vacuumToAir(double vacnm, const AirConditions& air);
double airToVacuum(double airnm, const AirConditions& air);

} // namespace orvemu
