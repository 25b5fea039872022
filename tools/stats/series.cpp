/*
 * Turns a text stream into one series of readings, deciding line by line whether it holds a
 * header, a timed reading, a plain number or an interruption. Interruptions are not stored at
 * once: they set a flag, and the next accepted reading records its own index as the start of a new
 * stretch. Clock times are unrolled across midnight and counted from the first timed line, so
 * lines must arrive in time order. A header that does not fit ends the reading with an error,
 * leaving what was read so far in the result.
 */
#include "stats/series.h"

#include "analysis/numtext.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <sstream>

namespace stats {

namespace {

// Returns at least one field, even for an empty line, so f[0] can be used without a test.
// Neighbouring tabs give empty fields, which keeps column numbers right, and carriage returns are
// dropped so that CRLF files read the same.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> f;
    std::string cur;
    for (char c : line) {
        if (c == '\t') {
            f.push_back(cur);
            cur.clear();
        } else if (c != '\r') {
            cur += c;
        }
    }
    f.push_back(cur);
    return f;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return "";
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// A finite number filling the whole text.
std::optional<double> number(const std::string& text) {
    return parseNumber(text);
}

// "Wavelength (nm vac)" -> "nm vac".
std::string unitInHeader(const std::string& name) {
    // Searching from the end picks the last pair of brackets, so "Power (rel) (mW)" gives "mW".
    const auto open = name.rfind('(');
    const auto close = name.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return "";
    return name.substr(open + 1, close - open - 1);
}

constexpr std::int64_t kDayMs = 86400000;

} // namespace

std::optional<std::int64_t> recordMilliseconds(const std::string& text) {
    const std::string s = trim(text);
    // HH:MM:SS.mmm
    if (s.size() != 12 || s[2] != ':' || s[5] != ':' || s[8] != '.') return std::nullopt;
    // With all digits checked here, the std::stoi calls below cannot throw.
    for (std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u, 9u, 10u, 11u})
        if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const int h = std::stoi(s.substr(0, 2)), m = std::stoi(s.substr(3, 2)),
              sec = std::stoi(s.substr(6, 2)), ms = std::stoi(s.substr(9, 3));
    // Second 60 is accepted: 23:59:60.000 gives 86400000, a full day.
    if (h > 23 || m > 59 || sec > 60) return std::nullopt;
    return ((h * 60 + m) * 60 + sec) * std::int64_t{1000} + ms;
}

ReadResult readSeries(std::istream& in, const ReadOptions& opt) {
    ReadResult r;
    Series& s = r.series;
    const double tau0 = opt.tau0.value_or(1.0);
    const std::size_t col = opt.column > 0 ? static_cast<std::size_t>(opt.column) : 2;
    std::string line;
    std::size_t lineNo = 0;
    std::int64_t dayOffset = 0, lastClock = -1, firstClock = -1;
    bool pendingBreak = false;
    auto markBreak = [&] { pendingBreak = true; };
    auto push = [&](double t, double v) {
        // Several interruptions in a row make one break, and those before the first reading make
        // none.
        if (pendingBreak && !s.v.empty()) s.breaks.push_back(s.v.size());
        pendingBreak = false;
        s.t.push_back(t);
        s.v.push_back(v);
    };
    while (std::getline(in, line)) {
        ++lineNo;
        if (trim(line).empty() || trim(line)[0] == '#') continue;
        const auto f = splitTabs(line);
        if (f[0] == "Time") { // header line
            if (col > f.size()) {
                r.error = "line " + std::to_string(lineNo) + ": the header has no column " +
                          std::to_string(col);
                return r;
            }
            const std::string unit = unitInHeader(f[col - 1]);
            // A unit may appear after a header without one, but once set, a header lacking it
            // counts as a change.
            if (!s.unit.empty() && unit != s.unit) {
                r.error = "line " + std::to_string(lineNo) + ": the unit changes from \"" + s.unit +
                          "\" to \"" + unit + "\"; analyse each part on its own";
                return r;
            }
            s.unit = unit;
            markBreak();
            continue;
        }
        if (const auto clock = recordMilliseconds(f[0]); clock && f.size() >= 2) {
            s.timed = true;
            // After 23:59:59.000 (86399000), 00:00:01.000 (1000) lies more than half a day back,
            // so a day is added and the readings are 2 s apart. Smaller steps back are left as
            // they are.
            if (lastClock >= 0 && *clock + dayOffset < lastClock - kDayMs / 2)
                dayOffset += kDayMs; // past midnight
            lastClock = *clock + dayOffset;
            if (firstClock < 0) firstClock = lastClock;
            // Whole milliseconds since the first reading, as the time-series
            // window counts them: the same readings give the same grid.
            const double t = static_cast<double>(lastClock - firstClock) / 1000.0;
            // The clock has already advanced, so a missing or unreadable value breaks the stretch
            // without disturbing later times.
            const auto v = col <= f.size() ? number(f[col - 1]) : std::nullopt;
            if (!v) {
                markBreak();
            } else if (pendingBreak || s.v.empty() || t != s.t.back() || *v != s.v.back()) {
                // A line with the time and value of the one before repeats a
                // reading (written again before a new one came): once only.
                push(t, *v);
            }
            continue;
        }
        // Once a timed line has been seen, a lone number no longer counts as a reading and falls
        // through to the break below.
        if (f.size() == 1 && !s.timed) {
            if (const auto v = number(f[0])) {
                // The time comes from the count of readings, so skipped lines leave no gap: with
                // tau0 2 the third reading is at 4 s.
                push(static_cast<double>(s.v.size()) * tau0, *v);
                continue;
            }
        }
        markBreak(); // reconnection stamp or anything unreadable
    }
    return r;
}

} // namespace stats
