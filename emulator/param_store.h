// The instrument's non-volatile parameters: keys, reply forms ("get,"), value
// parsing ("set,"), factory values, calibration reset and an optional file.
#pragma once

#include "firmware.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvemu {

enum class ParamKind {
    Text,   // reply as stored; written possibly between double quotes
    Hex,    // integer, written in decimal, answered in hexadecimal
    Real,   // answered as the shortest decimal text, "nan" when never stored
    Reals4, // four reals separated by blanks
};

struct ParamValue {
    ParamKind kind = ParamKind::Text;
    std::string text;
    long long integer = 0;
    std::vector<double> reals; // one entry for Real, four for Reals4
};

enum class SetResult { Ok, UnknownKey, BadValue };

class ParamStore {
public:
    // qcal: the factory calibration polynomial (constant term first), stored
    // as both the application's scale "qcal" and the instrument's own "scal".
    ParamStore(const Firmware& fw, const std::string& serial, const std::vector<double>& qcal);

    // Reply text of "get,<key>" (no line end); nothing for an unknown key.
    std::optional<std::string> get(const std::string& key) const;
    SetResult set(const std::string& key, const std::vector<std::string>& values);
    bool has(const std::string& key) const;

    // Restores the factory calibration (scales, temperature, pressure, type,
    // reference spot, default row, line width).
    void calreset();

    double real(const std::string& key) const; // NaN when unknown
    long long integer(const std::string& key) const;
    std::vector<double> reals(const std::string& key) const;
    std::string text(const std::string& key) const;

    // Factory value of a key, for the scene's fixed physical quantities.
    const ParamValue* factory(const std::string& key) const;

    // Persistence: one "key=reply text" line per parameter.
    bool load(const std::string& path);
    bool save(const std::string& path) const;

private:
    static std::string canonicalKey(const std::string& key);
    std::map<std::string, ParamValue> values_;
    std::map<std::string, ParamValue> factory_;
};

} // namespace orvemu
