/*
 * Holds typed parameters in two maps: factory values filled once by the constructor, and current
 * values that start as a copy and take the changes. The kind given to a key at construction
 * decides how set parses input, how get words the reply and how load reads the saved text. Keys
 * from callers pass through canonicalKey, so an alias reaches the same entry. Neither set nor load
 * adds a key, so the firmware given to the constructor settles which keys exist.
 */
#include "param_store.h"

#include "textutil.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

namespace orvemu {

namespace {

// NaN marks a real that was never stored or cannot be found. It compares unequal to everything,
// itself included, so users have to test it with std::isfinite, as finiteOr does.
const double kNan = std::numeric_limits<double>::quiet_NaN();

ParamValue textValue(const std::string& t) {
    ParamValue v;
    v.kind = ParamKind::Text;
    v.text = t;
    return v;
}
ParamValue hexValue(long long i) {
    ParamValue v;
    v.kind = ParamKind::Hex;
    v.integer = i;
    return v;
}
ParamValue realValue(double r) {
    ParamValue v;
    v.kind = ParamKind::Real;
    v.reals = {r};
    return v;
}
// Ensures exactly four coefficients: a shorter list gains zeros for the higher powers, a longer
// one loses its tail.
ParamValue reals4Value(const std::vector<double>& r) {
    ParamValue v;
    v.kind = ParamKind::Reals4;
    v.reals = r;
    v.reals.resize(4, 0.0);
    return v;
}

// Trims first, then strips at most one pair of quotes, so blanks inside the quotes survive. The
// size test keeps a lone quote character from counting as both ends of a pair.
std::string unquote(const std::string& s) {
    const std::string t = trim(s);
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') return t.substr(1, t.size() - 2);
    return t;
}

// Serves get and also save, so a change to any form here changes the file that load has to read
// back.
std::string replyText(const ParamValue& v) {
    switch (v.kind) {
    case ParamKind::Text:
        return v.text;
    case ParamKind::Hex:
        return formatHex(v.integer);
    case ParamKind::Real:
        return formatReal(v.reals.empty() ? kNan : v.reals[0]);
    case ParamKind::Reals4: {
        std::string s;
        for (std::size_t i = 0; i < v.reals.size(); ++i)
            s += (i ? " " : "") + formatReal(v.reals[i]);
        return s;
    }
    }
    return {};
}

} // namespace

ParamStore::ParamStore(const Firmware& fw, const std::string& serial,
                       const std::vector<double>& qcal) {
    auto& f = factory_;
    f["serial"] = textValue(serial);
    f["sID"] = hexValue(1);
    f["row"] = hexValue(1000);
    f["avgcnt"] = hexValue(1);
    f["maxshutter"] = hexValue(400);
    f["qcal"] = reals4Value(qcal);
    f["scal"] = reals4Value(qcal);
    f["ctype"] = hexValue(3);
    f["ctemp"] = realValue(21.5);
    f["cpressure"] = realValue(1000.0);
    f["grating"] = realValue(1800.0);
    f["tco"] = realValue(5.2e-07);
    f["rdrift"] = realValue(kNan);
    // On firmware without these entries, get and set treat both keys as unknown and real gives
    // NaN, which the scene and the own reading turn into 0.
    if (fw.hasDriftCoefficients()) {
        // Drift as a factory calibration would have measured it: the line moves
        // 0.8 columns per kelvin, 0.12 of them not shared by the reference spot.
        f["ntco"] = realValue(-0.8);
        f["dtco"] = realValue(-0.12);
    }
    f["rrow"] = hexValue(1400);
    f["rcol"] = realValue(1650.0);
    f["peakwidth"] = realValue(kNan);
    f["kp"] = realValue(0.2);
    f["ki"] = realValue(0.0);
    f["kd"] = realValue(0.0);
    f["outmin"] = realValue(0.0);
    f["outmax"] = realValue(2.5);
    f["setpoint"] = realValue(0.0);
    f["pidgain"] = realValue(100.0);
    f["pidoffset"] = realValue(1.25);
    f["ipaddr"] = textValue("192.168.1.177");
    f["ipmask"] = textValue("255.255.255.0");
    f["ipgw"] = textValue("192.168.1.1");
    f["ipport"] = textValue("7802");
    f["dhcp"] = hexValue(0);
    // Must follow the last factory entry, because a key added to factory_ after this copy would be
    // unknown to get and set.
    values_ = factory_;
}

std::string ParamStore::canonicalKey(const std::string& key) {
    // The pressure at calibration is read as "cpressure" and written as "cpress".
    if (key == "cpress") return "cpressure";
    return key;
}

bool ParamStore::has(const std::string& key) const {
    return values_.count(canonicalKey(key)) != 0;
}

std::optional<std::string> ParamStore::get(const std::string& key) const {
    const auto it = values_.find(canonicalKey(key));
    if (it == values_.end()) return std::nullopt;
    return replyText(it->second);
}

// Works on a copy of the entry and stores it only at the end, so a rejected value leaves the old
// one untouched. An empty list is BadValue for every kind, while an empty string inside the list
// is acceptable for Text.
SetResult ParamStore::set(const std::string& key, const std::vector<std::string>& values) {
    const auto it = values_.find(canonicalKey(key));
    if (it == values_.end()) return SetResult::UnknownKey;
    if (values.empty()) return SetResult::BadValue;
    ParamValue v = it->second;
    switch (v.kind) {
    // The pieces are joined with commas again after each is trimmed and unquoted, so a text that
    // was split at its commas comes back whole: the pieces a and b give "a,b".
    case ParamKind::Text: {
        std::string joined;
        for (std::size_t i = 0; i < values.size(); ++i)
            joined += (i ? "," : "") + unquote(values[i]);
        v.text = joined;
        break;
    }
    case ParamKind::Hex: {
        const auto i = parseInt(unquote(values[0]));
        if (!i || values.size() != 1) return SetResult::BadValue;
        v.integer = *i;
        break;
    }
    case ParamKind::Real: {
        const auto r = parseReal(values[0]);
        if (!r || values.size() != 1) return SetResult::BadValue;
        v.reals = {*r};
        break;
    }
    // One to four numbers are accepted and the rest become zero, so 780 and 0.01 store 780, 0.01,
    // 0, 0. Old higher coefficients do not survive a shorter list.
    case ParamKind::Reals4: {
        if (values.size() > 4) return SetResult::BadValue;
        std::vector<double> r;
        for (const auto& s : values) {
            const auto x = parseReal(s);
            if (!x) return SetResult::BadValue;
            r.push_back(*x);
        }
        r.resize(4, 0.0);
        v.reals = r;
        break;
    }
    }
    it->second = v;
    return SetResult::Ok;
}

// Restores only these keys; the drift coefficients, controller and network settings keep their
// current values. The names go straight to the maps, so they must be canonical and present in
// factory_, otherwise at() throws.
void ParamStore::calreset() {
    for (const char* k :
         {"qcal", "scal", "ctype", "ctemp", "cpressure", "rrow", "rcol", "row", "peakwidth"})
        values_[k] = factory_.at(k);
}

// Also gives NaN for Text and Hex entries, since their reals list is empty.
double ParamStore::real(const std::string& key) const {
    const auto it = values_.find(canonicalKey(key));
    if (it == values_.end() || it->second.reals.empty()) return kNan;
    return it->second.reals[0];
}

// Gives 0 both for an unknown key and for an entry of another kind. "ipport" is held as Text, for
// example, so its number has to be taken from text().
long long ParamStore::integer(const std::string& key) const {
    const auto it = values_.find(canonicalKey(key));
    return it == values_.end() ? 0 : it->second.integer;
}

std::vector<double> ParamStore::reals(const std::string& key) const {
    const auto it = values_.find(canonicalKey(key));
    return it == values_.end() ? std::vector<double>{} : it->second.reals;
}

std::string ParamStore::text(const std::string& key) const {
    const auto it = values_.find(canonicalKey(key));
    return it == values_.end() ? std::string{} : it->second.text;
}

// Ignores whatever set or load changed. The pointer stays valid as long as the store, because
// factory_ is not altered after construction.
const ParamValue* ParamStore::factory(const std::string& key) const {
    const auto it = factory_.find(canonicalKey(key));
    return it == factory_.end() ? nullptr : &it->second;
}

// Overlays the file on the current values: keys absent from it keep theirs, and lines without '=',
// with unknown keys or with unparsable values are skipped. True therefore means that the file
// could be opened, not that each line was taken.
bool ParamStore::load(const std::string& path) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq);
        const std::string val = line.substr(eq + 1);
        const auto it = values_.find(key);
        if (it == values_.end()) continue;
        if (it->second.kind == ParamKind::Reals4) {
            std::istringstream ss(val);
            std::vector<std::string> parts;
            std::string p;
            while (ss >> p)
                parts.push_back(p);
            set(key, parts);
        } else if (it->second.kind == ParamKind::Hex) {
            // Hex entries bypass set because the file holds the hexadecimal reply text: the digits
            // 10 mean 16 here, but ten when they arrive through set.
            const auto i = parseInt("0x" + trim(val));
            if (i) it->second.integer = *i;
        } else {
            set(key, {val});
        }
    }
    return true;
}

bool ParamStore::save(const std::string& path) const {
    const std::string tmp = path + ".tmp";
    {
        // Writing goes to a temporary file, so a failure here leaves the previous file intact. The
        // enclosing block closes the stream, flushing its buffer, before the rename puts the new
        // file in place.
        std::ofstream out(tmp, std::ios::trunc);
        if (!out) return false;
        for (const auto& [k, v] : values_)
            out << k << '=' << replyText(v) << '\n';
        if (!out) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

} // namespace orvemu
