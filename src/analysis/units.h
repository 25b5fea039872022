// Refractive index of air and the conversions between the display units.
// Every wavelength inside the program is a raw wavelength: nm in the air inside
// the instrument. Inputs that change while the program runs (pressure,
// temperature) are passed in with each call in an AirState.
#pragma once

#include <string>

// Unit names, in the order of the unit index.
extern const char* const kUnitVac; // "nm vac"
extern const char* const kUnitAir; // "nm air"
extern const char* const kUnitRaw; // "nm raw"
extern const char* const kUnitTHz; // "THz"
extern const char* const kUnitNum; // "cm⁻¹" (UTF-8: "cm\u207B\u00B9")

constexpr double kSpeedOfLightNmTHz = 299792.458;
constexpr double kNmPerCm = 10000000.0;

// True for the wavenumber unit and any name starting with its first character.
bool isWavenumberUnit(const std::string& unit);

// Refractivity (n - 1) of standard dry air at vacuum wavelength vacnm (nm).
double nsmin1(double vacnm);

// What the index of the instrument's air depends on.
struct AirState {
    double nairmin1 = 0.0; // standard refractivity at the middle of the range
    double press = 1000.0; // instrument pressure, hPa
    double temp = 20.0;    // long-term average instrument temperature (t1longav), degC
};

// Index of the instrument's air at press, temp.
double ntpvac(double nairmin1, double press, double temp);
inline double ntpvac(const AirState& a) {
    return ntpvac(a.nairmin1, a.press, a.temp);
}
// Index of standard air (1013.25 hPa, 20 degC).
double ntpair(double nairmin1);
inline double ntpair(const AirState& a) {
    return ntpair(a.nairmin1);
}

double RawToVac(double raw, const AirState& a);
double RawToAir(double raw, const AirState& a);
double RawToTHz(double raw, const AirState& a);
double RawToNum(double raw, const AirState& a);
double VacToRaw(double vac, const AirState& a);
double AirToRaw(double air, const AirState& a);
double VacToTHz(double vac);
double VacToNum(double vac);
double THzToRaw(double thz, const AirState& a);
double NumToRaw(double num, const AirState& a);

// Small differences dl (nm) at raw wavelength raw into THz or cm^-1; a positive
// wavelength difference becomes a negative frequency difference.
double dRawTodTHz(double raw, double dl, const AirState& a);
double dRawTodNum(double raw, double dl, const AirState& a);
// dl into the named unit; nm units return dl unchanged.
double dRawTodUnits(double raw, double dl, const std::string& unit, const AirState& a);

// By unit name; unknown names and "nm raw" leave the value unchanged.
double RawToUnits(double raw, const std::string& unit, const AirState& a);
double UnitsToRaw(double value, const std::string& unit, const AirState& a);
double UnitsToUnits(double value, const std::string& oldunit, const std::string& newunit,
                    const AirState& a);

// Raw wavelength in the display unit, times wave_mult for wavelengths and
// divided by it for THz and cm^-1 (units not starting with 'n').
double RawTowmvUnits(double raw, const std::string& units, double wave_mult, const AirState& a);
