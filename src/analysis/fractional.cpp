/*
 * Turns readings into relative frequency deviations in two passes, one for the mean of the finite
 * values and one to compare each reading with it. Wavelengths are inverted first, so the mean is
 * one of frequency. The same quantity must go to the conversion and to the scale, because the
 * reference carries its unit.
 */
#include "analysis/fractional.h"

#include <cmath>
#include <limits>

namespace stability {

namespace {

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

} // namespace

Quantity quantityOf(const std::string& unit) {
    const std::string u = trim(unit);
    // Matches a prefix, so "nm vac" and "nm" both land here; the other units must match whole.
    if (u.rfind("nm", 0) == 0) return Quantity::Wavelength;
    if (u == "THz") return Quantity::Frequency;
    if (u == "cm-1" || u == "cm\u207B\u00B9" || u == "1/cm") return Quantity::Wavenumber;
    return Quantity::Unknown;
}

Fractional toFractional(const std::vector<double>& v, Quantity q) {
    Fractional out;
    if (v.empty()) return out;
    long double mean = 0.0L;
    std::size_t n = 0;
    auto freq = [q](double x) { return q == Quantity::Wavelength ? 1.0 / x : x; };
    for (double x : v)
        if (std::isfinite(x)) {
            mean += freq(x);
            ++n;
        }
    // No finite reading: the output keeps the input's length, so indices still correspond, and the
    // reference stays 0.
    if (n == 0) {
        out.y.assign(v.size(), std::numeric_limits<double>::quiet_NaN());
        return out;
    }
    mean /= static_cast<long double>(n);
    out.y.reserve(v.size());
    if (q == Quantity::Unknown) {
        for (double x : v)
            out.y.push_back(static_cast<double>(x - mean));
        out.reference = static_cast<double>(mean);
        return out;
    }
    // Wavelengths 500 and 1000 give 0.002 and 0.001, mean 0.0015, so y is +1/3 and -1/3 and the
    // reference is 666.67 nm, not 750.
    for (double x : v)
        out.y.push_back(static_cast<double>(freq(x) / mean - 1.0L));
    out.reference =
        q == Quantity::Wavelength ? static_cast<double>(1.0L / mean) : static_cast<double>(mean);
    return out;
}

double absoluteScale(Quantity q, double reference) {
    switch (q) {
    case Quantity::Wavelength:
        return reference * 1000.0; // nm -> pm
    case Quantity::Frequency:
        return reference * 1e6; // THz -> MHz
    case Quantity::Wavenumber:
        return reference * 29979.2458; // cm-1 -> MHz
    case Quantity::Unknown:
        break;
    }
    return 1.0;
}

std::string absoluteUnit(Quantity q) {
    switch (q) {
    case Quantity::Wavelength:
        return "pm";
    case Quantity::Frequency:
    case Quantity::Wavenumber:
        return "MHz";
    case Quantity::Unknown:
        break;
    }
    return "";
}

} // namespace stability
