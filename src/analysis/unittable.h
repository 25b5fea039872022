// The five units a reading is shown, served and published in: one table, one
// parser, one conversion for values and one for widths. The server, the web
// API, MQTT commands and the Python client all take their unit names from
// here (python/vekwave/units.py is checked against unitTable() by a test).
#pragma once

#include "analysis/units.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

enum class Unit { nm_vac, nm_air, nm_raw, thz, cm1 };

struct UnitRow {
    Unit unit;
    const char* token; // on the wire: JSON keys, query values ("nm_vac", ..., "THz", "cm-1")
    const char* label; // the display name, as in the unit list ("nm vac", ..., "cm⁻¹")
    // Further spellings a query accepts (besides token and label), lower case.
    std::array<const char*, 4> spellings;
    bool frequency;         // THz and cm⁻¹: larger wavelength, smaller value
    const char* widthLabel; // unit of widths and uncertainties: "pm", "THz", "cm⁻¹"
};

// In the order of the unit index (nm vac, nm air, nm raw, THz, cm⁻¹).
const std::array<UnitRow, 5>& unitTable();
const UnitRow& unitRow(Unit u);
inline const char* unitToken(Unit u) {
    return unitRow(u).token;
}
inline const char* unitLabel(Unit u) {
    return unitRow(u).label;
}

// The unit a query names: its token, its label or one of its spellings,
// ignoring letter case and blanks at both ends; anything starting with "c"
// is the wavenumber ("cm-1", "c", "CM^-1"). None for anything else, "" included.
std::optional<Unit> parseUnit(std::string_view text);

// The unit of a display name out of the unit list ("nm vac", ..., and any
// name starting with "c" for cm⁻¹); nm vac for anything else.
Unit unitOfLabel(const std::string& label);

// A raw wavelength (nm) in the unit.
double valueIn(Unit u, double rawNm, const AirState& air);
// A width or uncertainty held in pm on the raw scale, at raw wavelength rawNm:
// in the wavelength units scaled like the wavelength (pm; raw unscaled), in
// THz and cm⁻¹ the magnitude of the frequency or wavenumber difference.
double widthIn(Unit u, double rawNm, double widthPm, const AirState& air);

// "nm vac, nm air, nm raw, THz, cm-1": the tokens a user may type, for messages.
std::string unitChoices();
