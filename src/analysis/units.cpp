/*
 * Converts wavelengths between the raw, vacuum and air scales, and into frequency and wavenumber,
 * by way of two refractive indices. Raw times ntpvac gives vacuum, and dividing that by ntpair
 * gives standard air. Conversions between two named units go through raw. The functions keep no
 * state: pressure, temperature and refractivity arrive with each call.
 */
#include "analysis/units.h"

const char* const kUnitVac = "nm vac";
const char* const kUnitAir = "nm air";
const char* const kUnitRaw = "nm raw";
const char* const kUnitTHz = "THz";
const char* const kUnitNum = "cm\u207B\u00B9";

bool isWavenumberUnit(const std::string& unit) {
    return !unit.empty() && unit[0] == kUnitNum[0];
}

// At 780 nm sigma is 1.282, the denominator 171.656 and the result about 2.7516e-4.
double nsmin1(double vacnm) {
    const double sigma = 1000.0 / vacnm; // vacuum wavenumber, 1/um
    return 0.0472326 / (173.3 - sigma * sigma);
}

double ntpvac(double nairmin1, double press, double temp) {
    return 1.0 + 0.00104126 * press / (1.0 + 0.003671 * temp) * nairmin1;
}

// The factor is that of ntpvac at 1013.25 hPa and 20 degC, 1.0550567 / 1.07342, so a changed
// coefficient there means recomputing it here.
double ntpair(double nairmin1) {
    return 1.0 + 0.9828927120791489 * nairmin1;
}

double RawToVac(double raw, const AirState& a) {
    return raw * ntpvac(a);
}
double RawToAir(double raw, const AirState& a) {
    return raw * ntpvac(a) / ntpair(a);
}
double RawToTHz(double raw, const AirState& a) {
    return kSpeedOfLightNmTHz / RawToVac(raw, a);
}
double RawToNum(double raw, const AirState& a) {
    return kNmPerCm / RawToVac(raw, a);
}
double VacToRaw(double vac, const AirState& a) {
    return vac / ntpvac(a);
}
double AirToRaw(double air, const AirState& a) {
    return air * ntpair(a) / ntpvac(a);
}
double VacToTHz(double vac) {
    return kSpeedOfLightNmTHz / vac;
}
double VacToNum(double vac) {
    return kNmPerCm / vac;
}
double THzToRaw(double thz, const AirState& a) {
    return VacToRaw(kSpeedOfLightNmTHz / thz, a);
}
double NumToRaw(double num, const AirState& a) {
    return VacToRaw(kNmPerCm / num, a);
}

// First derivative of c / (n * raw), good while dl is much smaller than raw: 0.001 nm at 780 nm
// gives about -0.00049 THz.
double dRawTodTHz(double raw, double dl, const AirState& a) {
    return -RawToTHz(raw, a) * dl / raw;
}

double dRawTodNum(double raw, double dl, const AirState& a) {
    return -RawToNum(raw, a) * dl / raw;
}

double dRawTodUnits(double raw, double dl, const std::string& unit, const AirState& a) {
    if (unit == kUnitTHz) return dRawTodTHz(raw, dl, a);
    if (isWavenumberUnit(unit)) return dRawTodNum(raw, dl, a);
    return dl;
}

double RawToUnits(double raw, const std::string& unit, const AirState& a) {
    if (unit == kUnitVac) return RawToVac(raw, a);
    if (unit == kUnitAir) return RawToAir(raw, a);
    if (unit == kUnitTHz) return RawToTHz(raw, a);
    if (isWavenumberUnit(unit)) return RawToNum(raw, a);
    return raw;
}

double UnitsToRaw(double value, const std::string& unit, const AirState& a) {
    if (unit == kUnitAir) return AirToRaw(value, a);
    if (unit == kUnitVac) return VacToRaw(value, a);
    if (unit == kUnitTHz) return THzToRaw(value, a);
    if (isWavenumberUnit(unit)) return NumToRaw(value, a);
    return value;
}

double UnitsToUnits(double value, const std::string& oldunit, const std::string& newunit,
                    const AirState& a) {
    return RawToUnits(UnitsToRaw(value, oldunit, a), newunit, a);
}

double RawTowmvUnits(double raw, const std::string& units, double wave_mult, const AirState& a) {
    // Doubling a wavelength halves its frequency: with wave_mult 2, 780 nm becomes 1560 nm and 384
    // THz becomes 192 THz.
    const double m = (!units.empty() && units[0] == 'n') ? wave_mult : 1.0 / wave_mult;
    return RawToUnits(raw, units, a) * m;
}
