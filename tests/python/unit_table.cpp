// Prints the program's units table (analysis/unittable.h) as JSON, so that the
// Python client's copy (python/vekwave/units.py) is tested against it:
//   vek_unit_table                  {"units": [...], "choices": "..."}
//   vek_unit_table --parse TEXT...  [token or null, ...]: parseUnit of each
//   vek_unit_table --reasons        [{"token": ..., "words": ...}, ...]: every
//                                   not-good reason (analysis/readingstate.h)
#include "analysis/readingstate.h"
#include "analysis/unittable.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::string json(const char* text) {
    if (!text) return "null";
    std::string out = "\"";
    for (const char* p = text; *p; ++p) {
        // Read as unsigned because a plain char may be signed: UTF-8 bytes of 0x80 and up would
        // then count as below 0x20 and be escaped instead of copied.
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

void printTable() {
    std::string out = "{\"units\": [";
    bool first = true;
    for (const UnitRow& row : unitTable()) {
        out += first ? "\n" : ",\n";
        first = false;
        out += "  {\"token\": " + json(row.token) + ", \"label\": " + json(row.label) +
               ", \"spellings\": [";
        bool firstSpelling = true;
        for (const char* s : row.spellings) {
            // Null slots are passed over, so the comma hangs on firstSpelling and not on the
            // position in the row.
            if (!s) continue;
            if (!firstSpelling) out += ", ";
            firstSpelling = false;
            out += json(s);
        }
        out += "], \"frequency\": ";
        out += row.frequency ? "true" : "false";
        out += ", \"width_label\": " + json(row.widthLabel) + "}";
    }
    out += "\n], \"choices\": " + json(unitChoices().c_str()) + "}\n";
    std::fputs(out.c_str(), stdout);
}

void printParsed(int argc, char** argv) {
    std::string out = "[";
    // The texts start after the program name and --parse. Each gives one entry in order, null
    // where parseUnit finds no unit, so results can be paired with inputs; with no texts the
    // output is [].
    for (int i = 2; i < argc; ++i) {
        if (i > 2) out += ", ";
        const auto u = parseUnit(argv[i]);
        out += u ? json(unitToken(*u)) : std::string("null");
    }
    std::fputs((out + "]\n").c_str(), stdout);
}

void printReasons() {
    std::string out = "[";
    bool first = true;
    // Every value of the enum after good, as far as it has a token.
    for (int i = 1;; ++i) {
        const auto r = static_cast<ReadingReason>(i);
        // The first empty token ends the list, so the tokens must run without a gap: a value with
        // an empty one in the middle would hide the reasons after it.
        if (!*reasonToken(r)) break;
        out += first ? "\n" : ",\n";
        first = false;
        out +=
            "  {\"token\": " + json(reasonToken(r)) + ", \"words\": " + json(reasonWords(r)) + "}";
    }
    std::fputs((out + "\n]\n").c_str(), stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "--parse") == 0) {
        printParsed(argc, argv);
    } else if (argc == 2 && std::strcmp(argv[1], "--reasons") == 0) {
        printReasons();
    } else if (argc == 1) {
        printTable();
    } else {
        std::fputs("usage: vek_unit_table [--parse TEXT... | --reasons]\n", stderr);
        return 2;
    }
    return 0;
}
