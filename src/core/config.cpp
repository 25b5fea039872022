/*
 * Turns INI text into settings by way of one table, whose rows give a key's section, its kind of
 * value and a function that stores it. ParseConfig finds the file and passes its bytes to
 * applyConfigText, which refuses unreadable lines, prints the warnings about keys and then walks
 * the table: look up, convert, check the range, store. The order of the table, not of the file,
 * decides what is stored first. Most of the results go into the Wmv passed in, a few into the
 * shared objects behind serverSettings() and publishExtras(). applyTcoGrating is a separate step
 * that works on the flag stored here.
 */
#include "core/config.h"

#include "core/config_ini.h"
#include "core/config_literal.h"
#include "core/config_values.h"
#include "core/publishconfig.h"
#include "core/publishextras.h"
#include "core/serversettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <utility>
#include <vector>

namespace {

// How the raw text of a key is converted, and with it which member of Value holds the result.
// NumberLiteral goes through the literal parser but ends up in `real`, as Real does.
enum class Kind { Text, Integer, Real, Boolean, Literal, NumberLiteral };

// readValue fills only the member that belongs to the kind; the others keep these defaults. A
// row's apply function must therefore read the member that matches its kind, or it stores a
// default without any error.
struct Value {
    std::string text;
    int integer = 0;
    double real = 0.0;
    bool boolean = false;
    ConfigLiteral literal;
};

// One row of the table. `apply` gets a value that has already been converted and checked; its
// stream is for warnings of its own, which the units row prints.
struct Key {
    const char* section;
    const char* key;
    Kind kind;
    std::function<void(Wmv&, const Value&, std::ostream&)> apply;
};

// Ends the error sentence `value "..." is not ...`, so the texts carry their own article: port =
// abc is reported as `value "abc" is not an integer`.
const char* kindName(Kind k) {
    switch (k) {
    case Kind::Text:
        return "a text";
    case Kind::Integer:
        return "an integer";
    case Kind::Real:
        return "a number";
    case Kind::Boolean:
        return "a boolean (1/yes/true/on or 0/no/false/off)";
    case Kind::Literal:
        return "a number, a quoted text or a parenthesised list of numbers";
    case Kind::NumberLiteral:
        return "a number";
    }
    return "a value";
}

// False means that the text does not fit the kind; v is then unchanged and applyConfigText stops
// with an error. Text accepts anything, so limits on a text key have to come from outOfRange or
// from the row's apply function.
bool readValue(Kind kind, const std::string& raw, Value& v) {
    switch (kind) {
    case Kind::Text:
        v.text = raw;
        return true;
    case Kind::Integer:
        if (const auto i = parseInteger(raw)) {
            v.integer = *i;
            return true;
        }
        return false;
    case Kind::Real:
        if (const auto r = parseNumber(raw)) {
            v.real = *r;
            return true;
        }
        return false;
    case Kind::Boolean:
        if (const auto b = parseIniBool(raw)) {
            v.boolean = *b;
            return true;
        }
        return false;
    case Kind::Literal:
        if (const auto l = parseLiteral(raw)) {
            v.literal = *l;
            return true;
        }
        return false;
    case Kind::NumberLiteral:
        // A quoted text or a list is a valid literal too, but is refused here because the key
        // needs a single number.
        if (const auto l = parseLiteral(raw); l && l->kind == ConfigLiteral::Kind::Number) {
            v.real = l->number;
            return true;
        }
        return false;
    }
    return false;
}

// "0" (and an empty value) means no address.
std::optional<std::string> noneIfZero(const std::string& s) {
    // The comparison is exact: "0" gives none, while "00" or "0.0" is kept as an address.
    if (s == "0" || s.empty()) return std::nullopt;
    return s;
}

// The keys, section by section in the order they are applied.
const std::vector<Key>& keyTable() {
    // Built at the first call and shared from then on. Reading, warnings and suggestions all use
    // these rows, so a new key needs a row here and, if its values are limited, a test in
    // outOfRange.
    static const std::vector<Key> table{
        {"comms", "ip", Kind::Text,
         [](Wmv& w, const Value& v, std::ostream&) { w.ip = noneIfZero(v.text); }},
        {"comms", "port", Kind::Integer,
         [](Wmv& w, const Value& v, std::ostream&) { w.port = v.integer; }},
        // The multiplier is a real everywhere else (-t, the link's time-outs), so a
        // fractional value such as 1.5 is accepted here too.
        {"comms", "timeout_multiplier", Kind::Real,
         [](Wmv& w, const Value& v, std::ostream&) { w.timeout_multiplier = v.real; }},
        {"comms", "usb", Kind::Boolean,
         [](Wmv& w, const Value& v, std::ostream&) { w.usb = v.boolean; }},
        {"comms", "usb_port", Kind::Text,
         [](Wmv& w, const Value& v, std::ostream&) { w.usb_port = noneIfZero(v.text); }},
        {"comms", "server_port", Kind::Integer,
         [](Wmv& w, const Value& v, std::ostream&) { w.server_port = v.integer; }},
        {"comms", "server_address", Kind::Text,
         [](Wmv& w, const Value& v, std::ostream&) { w.server_address = v.text; }},
        {"comms", "server_control", Kind::Text,
         [](Wmv&, const Value& v, std::ostream&) {
             // The text is parsed a second time here. outOfRange has already refused one that does
             // not parse, so applyConfigText does not get as far as the fallback.
             serverSettings().control = parseServerControl(v.text).value_or(ServerControl{});
         }},
        {"comms", "server_max_clients", Kind::Integer,
         [](Wmv&, const Value& v, std::ostream&) { serverSettings().max_clients = v.integer; }},
        {"sensor", "maxshutter", Kind::Real,
         [](Wmv& w, const Value& v, std::ostream&) { w.maxshutter = v.real; }},
        {"sensor", "shutter", Kind::Real,
         [](Wmv& w, const Value& v, std::ostream&) { w.shutter = v.real; }},
        {"wavemeter", "tempdrift", Kind::Boolean,
         [](Wmv& w, const Value& v, std::ostream&) { w.tempcorrect = v.boolean; }},
        {"wavemeter", "Fit2d", Kind::Boolean,
         [](Wmv& w, const Value& v, std::ostream&) {
             // One key sets both flags, so they agree after the key has been read.
             w.gauss2d = v.boolean;
             w.Fit2d = v.boolean;
         }},
        {"wavemeter", "FitRef", Kind::Boolean,
         [](Wmv& w, const Value& v, std::ostream&) { w.FitRef = v.boolean; }},
        {"wavemeter", "TCOgrating", Kind::Boolean,
         [](Wmv& w, const Value& v, std::ostream&) { w.TCOgrating = v.boolean; }},
        {"wavemeter", "FitRotated", Kind::Boolean,
         [](Wmv& w, const Value& v, std::ostream&) { w.fit2dgrot = v.boolean; }},
        {"wavemeter", "useWLM", Kind::Boolean,
         [](Wmv& w, const Value& v, std::ostream&) { w.useWLM = v.boolean; }},
        {"wavemeter", "usePKS", Kind::Boolean,
         [](Wmv& w, const Value& v, std::ostream&) { w.usePKS = v.boolean; }},
        {"pid", "pidinterval", Kind::Real,
         [](Wmv& w, const Value& v, std::ostream&) { w.pid_interval = v.real; }},
        {"interval", "interval", Kind::Real,
         [](Wmv& w, const Value& v, std::ostream&) { w.interval = v.real; }},
        {"interval", "continuous", Kind::Boolean,
         [](Wmv& w, const Value& v, std::ostream&) { w.continuous = v.boolean; }},
        {"interval", "maxinterval", Kind::Real,
         [](Wmv& w, const Value& v, std::ostream&) { w.maxinterval = v.real; }},
        {"interval", "datadir", Kind::Text,
         [](Wmv& w, const Value& v, std::ostream&) { w.datadir = v.text; }},
        {"interval", "record_file", Kind::Text,
         [](Wmv& w, const Value& v, std::ostream&) { w.recordfile = v.text; }},
        {"display", "orvwidth", Kind::Real,
         [](Wmv& w, const Value& v, std::ostream&) { w.orvwidth = v.real; }},
        {"display", "debug", Kind::Integer,
         [](Wmv& w, const Value& v, std::ostream&) { w.debug = v.integer; }},
        {"display", "logy", Kind::Boolean,
         [](Wmv& w, const Value& v, std::ostream&) { w.logy = v.boolean; }},
        {"display", "show2d", Kind::Boolean,
         [](Wmv& w, const Value& v, std::ostream&) { w.show2d = v.boolean; }},
        {"display", "extradig", Kind::Boolean,
         [](Wmv& w, const Value& v, std::ostream&) { w.extradig = v.boolean; }},
        {"display", "zoom", Kind::Integer,
         [](Wmv& w, const Value& v, std::ostream&) { w.zoom = v.integer; }},
        {"display", "fastzoom", Kind::Boolean,
         [](Wmv& w, const Value& v, std::ostream&) { w.fastzoom = v.boolean; }},
        {"display", "units", Kind::Text,
         [](Wmv& w, const Value& v, std::ostream& out) {
             // An unknown unit is a warning and not an error. The early return keeps units and
             // unitidx as the pair they were; on a match both change together, so the third entry
             // of the list gives unitidx 2.
             const auto it = std::find(w.unitlist.begin(), w.unitlist.end(), v.text);
             if (it == w.unitlist.end()) {
                 out << "WARNING: unknown display unit \"" << v.text
                     << "\" in config file; using \"" << w.units << "\"\n";
                 return;
             }
             w.units = v.text;
             w.unitidx = static_cast<int>(it - w.unitlist.begin());
         }},
        {"display", "calunits", Kind::Text,
         [](Wmv& w, const Value& v, std::ostream&) { w.calunits = v.text; }},
        {"display", "plotlinestyle", Kind::Text,
         [](Wmv& w, const Value& v, std::ostream&) { w.pltlinesty = v.text; }},
        {"display", "plotmkrunzoom", Kind::Text,
         [](Wmv& w, const Value& v, std::ostream&) { w.pltmkrunzoom = v.text; }},
        {"display", "plotmkrzoom", Kind::Text,
         [](Wmv& w, const Value& v, std::ostream&) { w.pltmkrzoom = v.text; }},
        {"display", "plotmkrsize", Kind::Integer,
         [](Wmv& w, const Value& v, std::ostream&) { w.pltmkrsize = v.integer; }},
        {"display", "plotcol", Kind::Literal,
         [](Wmv& w, const Value& v, std::ostream&) { w.plotcol = v.literal; }},
        {"display", "axcol", Kind::Literal,
         [](Wmv& w, const Value& v, std::ostream&) { w.axcol = v.literal; }},
        {"display", "residrange", Kind::NumberLiteral,
         [](Wmv& w, const Value& v, std::ostream&) { w.residrange = v.real; }},
        {"display", "wmfontsize", Kind::Integer,
         [](Wmv& w, const Value& v, std::ostream&) { w.fontsize = v.integer; }},
        {"publish", "mqtt_host", Kind::Text,
         [](Wmv& w, const Value& v, std::ostream&) { w.publish.host = v.text; }},
        {"publish", "mqtt_port", Kind::Integer,
         [](Wmv& w, const Value& v, std::ostream&) { w.publish.port = v.integer; }},
        {"publish", "mqtt_topic", Kind::Text,
         [](Wmv& w, const Value& v, std::ostream&) { w.publish.topic = v.text; }},
        {"publish", "mqtt_username", Kind::Text,
         [](Wmv& w, const Value& v, std::ostream&) { w.publish.username = v.text; }},
        {"publish", "mqtt_password_file", Kind::Text,
         [](Wmv& w, const Value& v, std::ostream&) { w.publish.password_file = v.text; }},
        {"publish", "mqtt_cafile", Kind::Text,
         [](Wmv& w, const Value& v, std::ostream&) { w.publish.cafile = v.text; }},
        {"publish", "mqtt_every", Kind::Text,
         [](Wmv& w, const Value& v, std::ostream&) {
             // As with server_control, a text that does not parse has been refused before this
             // runs.
             w.publish.every = parseEvery(v.text).value_or(PublishConfig::Every::Display);
         }},
        {"publish", "mqtt_commands", Kind::Text,
         [](Wmv& w, const Value& v, std::ostream&) {
             w.publish.commands = parseCommands(v.text).value_or(PublishConfig::Commands::No);
         }},
        {"web", "http_port", Kind::Integer,
         [](Wmv& w, const Value& v, std::ostream&) { w.web.port = v.integer; }},
        {"web", "http_address", Kind::Text,
         [](Wmv& w, const Value& v, std::ostream&) { w.web.address = v.text; }},
        {"publish", "ha_discovery", Kind::Boolean,
         [](Wmv&, const Value& v, std::ostream&) { publishExtras().haDiscovery = v.boolean; }},
    };
    return table;
}

// The values a key accepts beyond its type; nullptr when v is one of them,
// else the accepted range in words.
const char* outOfRange(const std::string& section, const std::string& key, const Value& v) {
    // Compared with exact case: the caller passes the table's own spelling of section and key, not
    // the file's. Each test names its key, so the members of v that were not filled for this kind
    // do not matter.
    const auto is = [&](const char* s, const char* k) { return section == s && key == k; };
    const int i = v.integer;
    const double r = v.real;
    if (is("comms", "port") && !(i >= 1 && i <= 65535)) return "a port from 1 to 65535";
    if (is("comms", "server_port") && !(i >= 0 && i <= 65535))
        return "a port from 1 to 65535, or 0 for no server";
    if (is("comms", "server_control") && !parseServerControl(v.text))
        return "all, local, or a list of addresses and subnets (10.1.2.0/24, 127.0.0.1)";
    if (is("comms", "server_max_clients") && !(i >= 1 && i <= kMaxServerMaxClients))
        return "a number of clients from 1 to 10000";
    // Written as "not inside the range" instead of "below or above it": a NaN makes both
    // comparisons false and is refused as well.
    if (is("comms", "timeout_multiplier") &&
        !(r >= kMinTimeoutMultiplier && r <= kMaxTimeoutMultiplier))
        return kTimeoutMultiplierRange;
    // The lower end is open and the upper end closed: 0 is refused, 1000000 is accepted. Each of
    // the two keys is checked by itself.
    if ((is("sensor", "maxshutter") || is("sensor", "shutter")) && !(r > 0 && r <= kMaxExposureMs))
        return kExposureRange;
    if (is("pid", "pidinterval") && !(r > 0 && r <= 3600))
        return "a time in s above 0, at most 3600";
    if (is("interval", "interval") && !(r >= 0 && r <= kMaxIntervalS))
        return "a time in s from 0 to 86400";
    if (is("interval", "maxinterval") && !(r > 0 && r <= kMaxIntervalS))
        return "a time in s above 0, at most 86400";
    if (is("display", "orvwidth") && !(r >= 0 && r <= 1000)) return "a width in pm from 0 to 1000";
    // The one list of single values among the number keys: 5 lies between 1 and 10 and is still
    // refused.
    if (is("display", "zoom") && i != 1 && i != 10 && i != 25) return "1, 10 or 25";
    if (is("display", "plotmkrsize") && !(i >= 0 && i <= 100)) return "a size from 0 to 100";
    if (is("display", "wmfontsize") && !(i >= 1 && i <= 200)) return "a size from 1 to 200";
    if (is("publish", "mqtt_port") && !(i >= 1 && i <= 65535)) return "a port from 1 to 65535";
    if (is("publish", "mqtt_every") && !parseEvery(v.text)) return "display or measurement";
    if (is("publish", "mqtt_commands") && !parseCommands(v.text))
        return "no, read or all (yes, from older files: all)";
    // An empty topic or host passes, so a key left blank in the file is no error. http_address
    // below is stricter and refuses an empty text.
    if (is("publish", "mqtt_topic") && !v.text.empty() && !validTopicPrefix(v.text))
        return "a topic without + or # and without a trailing /";
    if (is("publish", "mqtt_host") && !v.text.empty() && !parseHostPort(v.text))
        return "a host name or address";
    if (is("web", "http_port") && !(i >= 0 && i <= 65535))
        return "a port from 1 to 65535, or 0 for no web server";
    if (is("web", "http_address") && v.text.empty()) return "a host name or address";
    // Keys without a test above, such as debug, take any value of their kind. An unknown units
    // text is handled in its own table row.
    return nullptr;
}

// A text from the file as an error message quotes it: control bytes as \xNN,
// and at most 80 bytes of it followed by "..." (a line of binary garbage or of
// megabytes stays one short line on the terminal).
std::string quoted(const std::string& text) {
    // The limit counts bytes of the input, not of the result: 80 control bytes become 320
    // characters before the dots.
    constexpr std::size_t kMax = 80;
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < kMax; ++i) {
        // Unsigned, because a plain char can be negative: byte 0xe9 would then be -23, fall below
        // 0x20 and be written as a control byte. This way the bytes of UTF-8 letters pass
        // unchanged.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            static const char* hex = "0123456789abcdef";
            // The high half of the byte comes first: 0x1b gives 1 and 11, written as \x1b.
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (text.size() > kMax) out += "...";
    return out;
}

// Edits that turn a into b (letters, digits and '_'; small keys only).
std::size_t editDistance(const std::string& a, const std::string& b) {
    // Keeps one row of the usual distance table. After round i, row[j] is the number of edits from
    // the first i characters of a to the first j of b. The start row stands for an empty a, where
    // j insertions are needed.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous round's value for column j - 1, which the loop overwrites before
        // column j needs it.
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t up = row[j];
            // The cheapest of dropping a character of a, inserting one of b, or replacing one,
            // which is free when the two are equal. For "prt" and "port" the result is 1, the
            // inserted o.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[b.size()];
}

// What an unknown key may have meant: the same key in its own section, or a
// key of this section at most two edits away; "" when nothing is near.
std::string suggestionFor(const std::string& section, const std::string& key) {
    const std::string lower = asciiLower(key);
    // The caller asks only about keys that are unknown in their section, so an equal name found
    // here belongs to another one: port under [sensor] gives "; port belongs in [comms]". This
    // comes before the search for near names, as an exact name is the better hint.
    for (const Key& k : keyTable())
        if (asciiLower(k.key) == lower)
            return std::string("; ") + k.key + " belongs in [" + k.section + "]";
    std::string best;
    // Starting at 3 with a strict comparison admits distances up to 2 and keeps the first of
    // several equally near keys. In [sensor], "shuter" is 1 away from shutter and 4 from
    // maxshutter, so shutter is suggested.
    std::size_t bestDistance = 3;
    for (const Key& k : keyTable()) {
        if (section != k.section) continue;
        const std::size_t d = editDistance(lower, asciiLower(k.key));
        if (d < bestDistance) {
            bestDistance = d;
            best = k.key;
        }
    }
    return best.empty() ? std::string() : "; did you mean " + best + "?";
}

// One warning line per unknown section, unknown key and key given again (at
// most kMaxWarnings, then one line with the number left out). The file still
// loads: unknown keys are ignored, and of a key given twice the last value is
// used.
void warnAboutKeys(const IniFile& ini, const std::string& path, std::ostream& out) {
    constexpr int kMaxWarnings = 20;
    // Keys are stored in lower case and looked up the same way below, so their case does not
    // matter here; section names are compared as written.
    std::set<std::pair<std::string, std::string>> known;
    std::set<std::string> knownSections;
    for (const Key& k : keyTable()) {
        known.emplace(k.section, asciiLower(k.key));
        knownSections.insert(k.section);
    }
    const std::string where = "WARNING: config file \"" + path + "\", line ";
    std::set<std::string> sectionsWarned;
    std::map<std::pair<std::string, std::string>, int> firstLine;
    int shown = 0;
    long long left = 0;
    // Counts what it does not print: of 25 warnings 20 appear and `left` ends at 5.
    const auto warn = [&](const std::string& text) {
        if (shown < kMaxWarnings) {
            out << where << text << "\n";
            ++shown;
        } else {
            ++left;
        }
    };
    // Needs a pass of its own before any warning: the line whose value is used can lie further
    // down than the repeated key being reported. Later entries overwrite earlier ones, so the last
    // line remains.
    std::map<std::pair<std::string, std::string>, int> lastLine;
    for (const IniFile::Entry& e : ini.entries)
        lastLine[std::make_pair(e.section, asciiLower(e.key))] = e.line;
    for (const IniFile::Entry& e : ini.entries) {
        // The quoted forms are for printing only. Look-ups use the raw names, since quoting can
        // shorten two different names to the same text.
        const std::string section = quoted(e.section);
        const std::string key = quoted(e.key);
        const std::string line = std::to_string(e.line);
        if (!knownSections.count(e.section)) {
            // insert tells whether the name is new, so a section with 30 unknown keys takes up one
            // warning and not 30. The continue is outside this test, so the later keys of such a
            // section are skipped as well.
            if (sectionsWarned.insert(e.section).second)
                warn(line + ": unknown section [" + section + "]; its keys are ignored");
            continue;
        }
        const auto id = std::make_pair(e.section, asciiLower(e.key));
        if (!known.count(id)) {
            warn(line + ": unknown key " + key + " in [" + section + "] is ignored" +
                 suggestionFor(e.section, e.key));
            continue;
        }
        // emplace leaves an existing entry alone, so `it` points to the first line of the key
        // either way and `first` tells which case it is.
        const auto [it, first] = firstLine.emplace(id, e.line);
        if (!first)
            warn(line + ": key " + key + " in [" + section + "] given again (first on line " +
                 std::to_string(it->second) + "); the value on line " +
                 std::to_string(lastLine[id]) + " is used");
    }
    // Written directly and not through warn(), which by now would only count it.
    if (left > 0)
        out << "WARNING: config file \"" << path << "\": " << left
            << " more warnings like these not shown\n";
}

// False for a folder as well as for a missing path, so a folder that happens to have the file's
// name does not end the search.
bool isFile(const std::string& path) {
    return QFileInfo(QString::fromStdString(path)).isFile();
}

} // namespace

ConfigResult applyConfigText(Wmv& wmv, const std::string& text, const std::string& path,
                             std::ostream& out) {
    ConfigResult result;
    result.path = path;
    const IniFile ini = IniFile::parse(text);
    // Syntax is settled before any setting is touched, so a bad line leaves wmv as it was. Only
    // the first one is reported.
    if (!ini.badLines.empty()) {
        const IniFile::BadLine& bad = ini.badLines.front();
        result.outcome = ConfigResult::Outcome::Error;
        result.message = "Error in config file \"" + path + "\", line " +
                         std::to_string(bad.number) + ": cannot read \"" + quoted(bad.text) +
                         "\" (expected [section], key = value or a comment)";
        return result;
    }

    // Printed before the values are checked, so the warnings appear even when a wrong value then
    // stops the reading.
    warnAboutKeys(ini, path, out);

    // These two are off unless the file switches them on; the width comes
    // from the instrument unless the file gives one.
    wmv.FitRef = false;
    wmv.TCOgrating = false;
    wmv.orvwidth = 0.0;

    // Runs after the resets above, which would otherwise wipe out what the file sets. A key that
    // the file does not give leaves its setting alone.
    for (const Key& k : keyTable()) {
        const auto raw = ini.value(k.section, k.key);
        if (!raw) continue;
        // A new Value for each key, so nothing carries over from the key before.
        Value v;
        // An error here or in the range check below returns at once: keys from earlier rows are
        // already stored in wmv, later ones are not, and the data folder step is skipped.
        if (!readValue(k.kind, *raw, v)) {
            result.outcome = ConfigResult::Outcome::Error;
            result.message = "Error in config file \"" + path + "\", section [" + k.section +
                             "], key " + k.key + ": value \"" + quoted(*raw) + "\" is not " +
                             kindName(k.kind);
            return result;
        }
        // A non-null result is the refusal and its wording in one: port = 70000 ends in `value
        // "70000" is not a port from 1 to 65535`.
        if (const char* range = outOfRange(k.section, k.key, v)) {
            result.outcome = ConfigResult::Outcome::Error;
            result.message = "Error in config file \"" + path + "\", section [" + k.section +
                             "], key " + k.key + ": value \"" + quoted(*raw) + "\" is not " + range;
            return result;
        }
        k.apply(wmv, v, out);
    }

    // Data folder with a trailing separator (an empty one stays empty: the working directory).
    const char sep = QDir::separator().toLatin1();
    // Done after the loop, so it also covers a folder that was set before the file was read. With
    // '/' as separator, "data" becomes "data/" and "data/" stays; the second test matters where
    // the platform's separator is another character.
    if (!wmv.datadir.empty() && wmv.datadir.back() != '/' && wmv.datadir.back() != sep)
        wmv.datadir += sep;
    return result;
}

std::vector<std::string> configSearchFolders(const Wmv& wmv) {
    std::vector<std::string> folders;
    const QString home = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    // Skipped when the platform names no such place, because QDir takes an empty path as the
    // working directory. Whether a folder exists is not checked here; ParseConfig passes over
    // those that do not.
    if (!home.isEmpty())
        folders.push_back(QDir(home).filePath(QStringLiteral("vekwave")).toStdString());
    folders.push_back(wmv.configfiledir);
    return folders;
}

ConfigResult ParseConfig(Wmv& wmv, const std::vector<std::string>& folders, const std::string& name,
                         std::ostream& out) {
    std::string path = name;
    // The condition tests the path of the round before, so the name is tried as given first and
    // the search stops at the first hit. If only the second of two folders has the file, both
    // rounds run and path ends at the second. An absolute name stays the same in each round, as
    // filePath returns it unchanged.
    for (auto f = folders.begin(); !isFile(path) && f != folders.end(); ++f)
        if (QFileInfo(QString::fromStdString(*f)).isDir())
            path = QDir(QString::fromStdString(*f))
                       .filePath(QString::fromStdString(name))
                       .toStdString();

    QFile file(QString::fromStdString(path));
    // The loop can also end with the last path tried and no file there, hence the repeated test. A
    // file that exists but cannot be opened is treated the same way as none.
    if (!isFile(path) || !file.open(QIODevice::ReadOnly)) {
        wmv.FitRef = false;
        out << kConfigNotFoundWarning << "\n";
        // The path in the result stays empty, as no file was read.
        ConfigResult r;
        r.outcome = ConfigResult::Outcome::NotFound;
        return r;
    }
    const QByteArray bytes = file.readAll();
    return applyConfigText(wmv, bytes.toStdString(), path, out);
}

ConfigResult ParseConfig(Wmv& wmv, const std::string& folder, const std::string& name,
                         std::ostream& out) {
    return ParseConfig(wmv, std::vector<std::string>{folder}, name, out);
}

bool applyTcoGrating(Wmv& wmv) {
    if (!wmv.TCOgrating) return false;
    // With dcol_dT_grating at 2, a coefficient of 3 becomes 6 and one of 0 becomes 2. The flag is
    // not cleared, so a second call would scale again, to 12 and 4.
    for (double* c : {&wmv.dcol_dT_nodrift, &wmv.dcol_dT_withdrift, &wmv.dcol_dT})
        *c = (*c != 0.0) ? *c * wmv.dcol_dT_grating : wmv.dcol_dT_grating;
    return true;
}
