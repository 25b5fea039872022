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
