// Readings as fractional frequency: what a unit measures, the readings'
// fractional deviations from their mean frequency, and the factor that turns
// a fractional deviation back into picometres or megahertz. Pure: shared by the
// time-series window's Allan view and vekwave-stats.
#pragma once

#include <string>
#include <vector>

namespace stability {

// What the readings are, which decides how they become fractional frequency.
enum class Quantity {
    Unknown,    // no unit known: deviations stay in the readings' own unit
    Wavelength, // nm (vacuum, air or raw): frequency goes as 1 / value
    Frequency,  // THz
    Wavenumber, // cm-1: proportional to frequency
};

// The unit named by a record header column, by --unit or by the display:
// "nm vac", "nm air", "nm raw", "nm", "THz", "cm-1" (also the superscript
// form and "1/cm"). Unknown text: Quantity::Unknown.
Quantity quantityOf(const std::string& unit);

// Fractional frequency deviations of the readings from their mean frequency,
// and the mean frequency-like reference used (mean wavelength in nm, mean
// frequency in THz, mean wavenumber in cm-1). For Quantity::Unknown the
// readings minus their mean. A value that is not a number (an empty slot)
// stays one and is left out of the mean.
struct Fractional {
    std::vector<double> y;
    double reference = 0.0;
};
Fractional toFractional(const std::vector<double>& v, Quantity q);

// Factor from a fractional deviation to an absolute one: pm for wavelengths,
// MHz for frequencies and wavenumbers; 1 for Quantity::Unknown.
double absoluteScale(Quantity q, double reference);
// Name of the absolute unit: "pm", "MHz" or "" (the readings' own).
std::string absoluteUnit(Quantity q);

} // namespace stability
