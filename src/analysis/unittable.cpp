/*
 * Holds the table of display units and looks names up in it, leaving the index arithmetic to the
 * functions of units.h. parseUnit is lenient about spelling but can fail; unitOfLabel compares
 * labels exactly and falls back to nm vac. The resulting Unit selects the row in unitRow and the
 * case in valueIn and widthIn.
 */
#include "analysis/unittable.h"

#include <cctype>
#include <cmath>

namespace {

// Rows must stay in the order of the Unit enumerators, because unitRow uses the enumerator as the
// index. Unused spelling slots hold nullptr, which sameLower never matches.
const std::array<UnitRow, 5> kUnits{{
    {Unit::nm_vac, "nm_vac", "nm vac", {"nm vac", "vac", "nmvac", nullptr}, false, "pm"},
    {Unit::nm_air, "nm_air", "nm air", {"nm air", "air", "nmair", nullptr}, false, "pm"},
    {Unit::nm_raw, "nm_raw", "nm raw", {"nm raw", "raw", "nmraw", nullptr}, false, "pm"},
    {Unit::thz, "THz", "THz", {"thz", nullptr, nullptr, nullptr}, true, "THz"},
    {Unit::cm1,
     "cm-1",
     "cm\u207B\u00B9",
     {"cm-1", "cm^-1", "num", "wavenumber"},
     true,
     "cm\u207B\u00B9"},
}};

std::string lowerTrimmed(std::string_view text) {
    std::size_t b = 0, e = text.size();
    // isspace and tolower are undefined for negative values other than EOF, which a plain char can
    // give for the UTF-8 bytes of the superscript label, hence the casts.
    while (b < e && std::isspace(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1])))
        --e;
    std::string out(text.substr(b, e - b));
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Only name is lowered here; the first argument must have been through lowerTrimmed already.
bool sameLower(const std::string& lowered, const char* name) {
    return name && lowered == lowerTrimmed(name);
}

} // namespace

const std::array<UnitRow, 5>& unitTable() {
    return kUnits;
}

const UnitRow& unitRow(Unit u) {
    return kUnits[static_cast<std::size_t>(u)];
}

std::optional<Unit> parseUnit(std::string_view text) {
    const std::string t = lowerTrimmed(text);
    if (t.empty()) return std::nullopt;
    for (const UnitRow& row : kUnits) {
        if (sameLower(t, row.token) || sameLower(t, row.label)) return row.unit;
        for (const char* s : row.spellings)
            if (sameLower(t, s)) return row.unit;
    }
    // The wavenumber by its first letter, as the measurement server always took it.
    if (t[0] == 'c') return Unit::cm1;
    return std::nullopt;
}

Unit unitOfLabel(const std::string& label) {
    for (const UnitRow& row : kUnits)
        if (label == row.label) return row.unit;
    if (isWavenumberUnit(label)) return Unit::cm1;
    return Unit::nm_vac;
}

double valueIn(Unit u, double rawNm, const AirState& air) {
    switch (u) {
    case Unit::nm_vac:
        return RawToVac(rawNm, air);
    case Unit::nm_air:
        return RawToAir(rawNm, air);
    case Unit::nm_raw:
        return rawNm;
    case Unit::thz:
        return RawToTHz(rawNm, air);
    case Unit::cm1:
        return RawToNum(rawNm, air);
    }
    return rawNm;
}

double widthIn(Unit u, double rawNm, double widthPm, const AirState& air) {
    switch (u) {
    case Unit::nm_vac:
        return widthPm * ntpvac(air);
    case Unit::nm_air:
        return widthPm * ntpvac(air) / ntpair(air);
    case Unit::nm_raw:
        return widthPm;
    case Unit::thz:
        // The factor 1e-3 turns pm into nm, and fabs drops the minus sign of the derivative: 1 pm
        // at 780 nm is about 0.00049 THz.
        return std::fabs(dRawTodTHz(rawNm, widthPm * 1e-3, air));
    case Unit::cm1:
        return std::fabs(dRawTodNum(rawNm, widthPm * 1e-3, air));
    }
    return widthPm;
}

std::string unitChoices() {
    return "nm vac, nm air, nm raw, THz, cm-1";
}
