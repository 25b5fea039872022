/*
 * Sorts INI text line by line into sections and keys and answers lookups from the result. parse()
 * fills a nested map under the section and the lower-cased key, while entries and badLines keep
 * line numbers for reporting. value() lower-cases the key it is given in the same way, so both
 * sides meet in the map.
 */
#include "core/config_ini.h"

#include <cctype>
#include <sstream>

std::string asciiLower(std::string s) {
    // tolower() is undefined for negative arguments, which a plain char above 127 can be, hence
    // the inner cast.
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return s.substr(b, e - b);
}

IniFile IniFile::parse(const std::string& text) {
    IniFile ini;
    std::istringstream in(text);
    std::string line;
    std::string section;
    bool inSection = false;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (number == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3); // byte-order mark
        const std::string t = trimmed(line);
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        if (t[0] == '[') {
            const std::size_t close = t.find(']');
            if (close == std::string::npos) {
                ini.badLines.push_back({number, t});
                continue;
            }
            // Text after the bracket is dropped, so "[plot] x" opens "plot".
            section = trimmed(t.substr(1, close - 1));
            inSection = true;
            // The bare operator[] creates the section, so one without keys is still found by
            // hasSection(); a repeated header continues the earlier one.
            ini.sections_[section];
            continue;
        }
        // The first separator of either kind counts: "a = b:c" has the value "b:c".
        const std::size_t sep = t.find_first_of("=:");
        if (!inSection || sep == std::string::npos || sep == 0) {
            ini.badLines.push_back({number, t});
            continue;
        }
        const std::string written = trimmed(t.substr(0, sep));
        const std::string value = trimmed(t.substr(sep + 1));
        ini.sections_[section][asciiLower(written)] = value;
        ini.entries.push_back({section, written, number});
    }
    return ini;
}

bool IniFile::hasSection(const std::string& section) const {
    return sections_.count(section) != 0;
}

std::optional<std::string> IniFile::value(const std::string& section,
                                          const std::string& key) const {
    const auto s = sections_.find(section);
    if (s == sections_.end()) return std::nullopt;
    const auto k = s->second.find(asciiLower(key));
    if (k == s->second.end()) return std::nullopt;
    return k->second;
}
