/*
 * Builds JSON by appending to strings, without a JSON library. Numbers take one of two paths: the
 * long spectrum arrays go through a local printf-style formatter with a fixed digit count, single
 * values through the publisher's jsonNumber. Nothing here keeps state, so server threads can call
 * these functions at the same time.
 */
#include "web/webjson.h"

#include "publish/readingjson.h"

#include <algorithm>
#include <cstdio>

namespace web {

namespace {

// JSON has no token for NaN or infinity, so these become null, as does anything beyond 1e300
// either way; v == v is false only for NaN. The formats in use, %.10g and %.6g, stay far below 40
// characters, which the append relies on because it trusts n.
void appendNumber(std::string& out, double v, const char* format) {
    if (!(v == v) || v > 1e300 || v < -1e300) {
        out += "null";
        return;
    }
    char buf[40];
    const int n = std::snprintf(buf, sizeof buf, format, v);
    out.append(buf, static_cast<std::size_t>(n));
}

std::string optionalNumber(const std::optional<double>& v) {
    return v ? publish::jsonNumber(*v) : "null";
}

} // namespace

std::optional<Unit> unitFromQuery(const std::string& value) {
    // An empty string has no such character either, so absent, empty and blank values all take the
    // default.
    if (value.find_first_not_of(" \t") == std::string::npos) return Unit::nm_vac;
    return parseUnit(value);
}

std::string unknownUnitText(const std::string& value) {
    return "unknown unit " + publish::jsonString(value) + "; one of: " + unitChoices() + "\n";
}

std::string spectrumJson(const std::vector<double>& rawNm, const std::vector<double>& counts,
                         Unit unit, const AirState& air, double usableLo, double usableHi) {
    const std::size_t n = std::min(rawNm.size(), counts.size());
    std::string out;
    out.reserve(40 + n * 26);
    out += "{\"unit\":";
    out += publish::jsonString(unitToken(unit));
    out += ",\"x\":[";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ',';
        appendNumber(out, valueIn(unit, rawNm[i], air), "%.10g");
    }
    out += "],\"y\":[";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ',';
        appendNumber(out, counts[i], "%.6g");
    }
    out += ']';
    // An unknown range is 0 and 0 and leaves the key out altogether.
    if (usableLo > 0.0 && usableHi > usableLo) {
        // Conversion can reverse the order: 400 nm is about 749 THz and 1000 nm about 300 THz, so
        // the lower wavelength becomes the upper end. Hence min and max after converting.
        const double a = valueIn(unit, usableLo, air), b = valueIn(unit, usableHi, air);
        out += ",\"usable\":[";
        appendNumber(out, std::min(a, b), "%.10g");
        out += ',';
        appendNumber(out, std::max(a, b), "%.10g");
        out += ']';
    }
    out += '}';
    return out;
}

std::string stabilityJson(const StabilityResult& r) {
    std::string out = "{\"minutes\":" + std::to_string(r.minutes) +
                      ",\"readings\":" + std::to_string(r.readings) +
                      ",\"tau0_s\":" + publish::jsonNumber(r.tau0) +
                      ",\"runs\":" + std::to_string(r.runs) + ",\"unit\":\"fractional\",\"rows\":[";
    bool first = true;
    for (const auto& p : r.table) {
        if (!first) out += ',';
        first = false;
        out += "{\"tau_s\":" + publish::jsonNumber(p.tau) + ",\"terms\":" + std::to_string(p.n) +
               ",\"adev\":" + optionalNumber(p.adev) + ",\"oadev\":" + optionalNumber(p.oadev) +
               ",\"mdev\":" + optionalNumber(p.mdev) + "}";
    }
    out += "]}";
    return out;
}

// readingTime 0 means no reading yet and gives a null age; otherwise 100.0 read at now 102.5 gives
// 2.5. Both must come from the wall clock.
std::string statusJson(double rateHz, double readingTime, std::uint64_t measurements, double now,
                       const std::optional<RecordingState>& recording) {
    return "{\"rate_hz\":" + publish::jsonNumber(rateHz) + ",\"age_s\":" +
           (readingTime > 0.0 ? publish::jsonNumber(now - readingTime) : std::string("null")) +
           ",\"measurements\":" + std::to_string(measurements) + ",\"recording\":" +
           (!recording           ? "null"
            : recording->writing ? "true"
                                 : "false") +
           ",\"record_lines_not_written\":" +
           std::to_string(recording ? recording->linesNotWritten : 0) + "}";
}

} // namespace web
