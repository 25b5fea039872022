// The instrument's own unit codes beside the program's display units.
#pragma once

#include <optional>
#include <string>
#include <vector>

// "vac", "air", "raw", "thz", "num", "col": by position the codes of the
// display units "nm vac", "nm air", "nm raw", "THz", cm^-1; "col" has none.
const std::vector<std::string>& deviceUnitCodes();
// The display units, in the order of the unit index.
const std::vector<std::string>& displayUnits();

// Position of a code among the device codes (none when unknown).
std::optional<int> deviceUnitIndex(const std::string& code);
// Position of a display unit name (none when unknown).
std::optional<int> displayUnitIndex(const std::string& unit);
// The display unit of a device code (none for "col" and unknown codes).
std::optional<std::string> displayUnitOfCode(const std::string& code);
// The device code of a display unit (none when unknown).
std::optional<std::string> codeOfDisplayUnit(const std::string& unit);

// The program's loop works in one unit whatever the display unit: its
// setpoint and measurements are vacuum wavelengths in nm and its gain is in V
// per vacuum nm, so a change of the display unit leaves the loop unchanged.
// The dialog shows and takes them in the display unit through these.
struct AirState;

// A raw wavelength (nm) as the loop measures it.
double lockFromRaw(double raw, const AirState& air);
// A value in a display unit as the loop holds it, and back. Names that are no
// display unit are taken as raw nm, as the unit conversions do.
double lockFromUnits(double value, const std::string& unit, const AirState& air);
double lockToUnits(double vacnm, const std::string& unit, const AirState& air);
// Display units per vacuum nm at vacnm: positive for the wavelength units,
// negative for THz and cm^-1 (a longer wavelength is a lower frequency).
double unitsPerLockNm(double vacnm, const std::string& unit, const AirState& air);
// A gain in V per display unit at vacnm, as the loop holds it (V per vacuum
// nm), and back: the same error voltage for the same offset of the laser.
double lockGainFromUnits(double gain, double vacnm, const std::string& unit, const AirState& air);
double lockGainToUnits(double gain, double vacnm, const std::string& unit, const AirState& air);
