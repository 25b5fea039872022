/*
 * Translates between the instrument's unit codes, the display units and the vacuum nm of the lock
 * loop. The two name lists are paired by position, so a lookup in one gives the index for the
 * other. Values pass through raw nm on their way to or from vacuum nm, and gains are scaled by the
 * local slope of the display unit.
 */
#include "lock/lockunits.h"

#include "analysis/units.h"

const std::vector<std::string>& deviceUnitCodes() {
    static const std::vector<std::string> codes = {"vac", "air", "raw", "thz", "num", "col"};
    return codes;
}

const std::vector<std::string>& displayUnits() {
    // Entries must keep the order of deviceUnitCodes; reordering one list alone would silently
    // pair wrong units.
    static const std::vector<std::string> units = {kUnitVac, kUnitAir, kUnitRaw, kUnitTHz,
                                                   kUnitNum};
    return units;
}

namespace {
std::optional<int> indexIn(const std::vector<std::string>& list, const std::string& s) {
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] == s) return static_cast<int>(i);
    return std::nullopt;
}
} // namespace

std::optional<int> deviceUnitIndex(const std::string& code) {
    return indexIn(deviceUnitCodes(), code);
}

std::optional<int> displayUnitIndex(const std::string& unit) {
    return indexIn(displayUnits(), unit);
}

std::optional<std::string> displayUnitOfCode(const std::string& code) {
    const auto i = deviceUnitIndex(code);
    // "col" has index 5 while there are five display units, so it ends here instead of reading
    // past the list.
    if (!i || *i >= static_cast<int>(displayUnits().size())) return std::nullopt;
    return displayUnits()[static_cast<std::size_t>(*i)];
}

std::optional<std::string> codeOfDisplayUnit(const std::string& unit) {
    const auto i = displayUnitIndex(unit);
    if (!i) return std::nullopt;
    // Needs no bounds check, as the code list is longer than the display list.
    return deviceUnitCodes()[static_cast<std::size_t>(*i)];
}

double lockFromRaw(double raw, const AirState& air) {
    return RawToVac(raw, air);
}

double lockFromUnits(double value, const std::string& unit, const AirState& air) {
    if (unit == kUnitVac) return value; // exactly, not through raw and back
    return RawToVac(UnitsToRaw(value, unit, air), air);
}

double lockToUnits(double vacnm, const std::string& unit, const AirState& air) {
    if (unit == kUnitVac) return vacnm;
    return RawToUnits(VacToRaw(vacnm, air), unit, air);
}

double unitsPerLockNm(double vacnm, const std::string& unit, const AirState& air) {
    // Every wavelength unit is a fixed multiple of the vacuum wavelength and
    // every frequency unit a fixed multiple of its inverse: u = k * l gives
    // du/dl = u / l, u = k / l gives du/dl = -u / l.
    if (unit == kUnitVac) return 1.0;
    // The slope comes from the converted value itself, so vacnm must not be zero. At 780 nm, u is
    // about 384.35 THz and the result about -0.493 THz per nm.
    const double u = lockToUnits(vacnm, unit, air);
    const bool frequency = unit == kUnitTHz || isWavenumberUnit(unit);
    return (frequency ? -u : u) / vacnm;
}

double lockGainFromUnits(double gain, double vacnm, const std::string& unit, const AirState& air) {
    // V per unit times units per nm gives V per nm. At 780 nm a gain of -2 V/THz becomes about
    // +0.986 V/nm; the sign turns because frequency falls as wavelength rises.
    return gain * unitsPerLockNm(vacnm, unit, air);
}

double lockGainToUnits(double gain, double vacnm, const std::string& unit, const AirState& air) {
    return gain / unitsPerLockNm(vacnm, unit, air);
}
