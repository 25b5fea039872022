#pragma once
// A small INI reader for vekwave's configuration files.
//
// Grammar: "[section]" lines open a section; "key = value" (or "key: value")
// lines give values; lines starting with '#' or ';' are comments. A '#' or ';'
// inside a value is part of it ("datadir = /data/run #3" names the folder
// "/data/run #3"), as in the usual INI readers.
// Keys are compared without regard to letter case, section names exactly.
// Surrounding white space of keys and values is removed; a later duplicate
// key replaces an earlier one (`entries` keeps both, for the warnings). Lines that are none of
// these, and key lines before the first section, are not read; `badLines` lists them.

#include <map>
#include <optional>
#include <string>
#include <vector>

class IniFile {
public:
    static IniFile parse(const std::string& text);

    bool hasSection(const std::string& section) const;
    std::optional<std::string> value(const std::string& section, const std::string& key) const;

    struct BadLine {
        int number; // 1-based
        std::string text;
    };
    std::vector<BadLine> badLines;

    // Every key line read, in file order (a key given twice appears twice;
    // value() gives the last).
    struct Entry {
        std::string section;
        std::string key; // as written
        int line;        // 1-based
    };
    std::vector<Entry> entries;

private:
    std::map<std::string, std::map<std::string, std::string>> sections_;
};

// Lower-case ASCII copy.
std::string asciiLower(std::string s);
// Copy without leading and trailing white space.
std::string trimmed(const std::string& s);
