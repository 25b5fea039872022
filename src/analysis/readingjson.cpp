/*
 * Writes a Reading as one JSON object by appending to a single string. Floating-point values go
 * through jsonNumber and texts from the reading through jsonString, which keeps null and escaping
 * in one place. The commas depend on the field order: fields up to the reference block end with
 * one, the calibration block has none, and the optional fields after it bring their own in front.
 */
#include "analysis/readingjson.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {

const char* boolText(bool b) {
    return b ? "true" : "false";
}

} // namespace

std::string isoTimeUtc(double seconds) {
    // NaN and infinity have no integer value to cast to below, so they are written as the start of
    // 1970.
    if (!std::isfinite(seconds)) seconds = 0.0;
    // Rounding down, not towards zero, keeps the fraction positive before 1970: -0.25 becomes -1
    // and 750000 microseconds.
    double whole = std::floor(seconds);
    long long micro = std::llround((seconds - whole) * 1e6);
    // Rounding can reach a full second: 0.9999996 gives 1000000, which would print as seven
    // digits, so it is carried into the seconds.
    if (micro >= 1000000) {
        micro -= 1000000;
        whole += 1.0;
    }
    const std::time_t t = static_cast<std::time_t>(whole);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micro);
    return buf;
}

std::string jsonNumber(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[64];
    // to_chars ignores the locale, so the decimal point stays a point. It writes no terminating
    // zero, hence the string is built up to res.ptr.
    const auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, res.ptr);
}

std::string jsonString(const std::string& s) {
    std::string out = "\"";
    for (const char ch : s) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and be taken for
        // control characters below.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

std::string readingJson(const Reading& r) {
    std::string j = "{";
    auto num = [&j](const char* key, double v) {
        j += jsonString(key) + ":" + jsonNumber(v) + ",";
    };
    // A value of the reading: null unless the reading is good.
    auto value = [&j, &r](const char* key, const std::optional<double>& v) {
        j += jsonString(key) + ":" + (r.good() && v ? jsonNumber(*v) : std::string("null")) + ",";
    };
    j += "\"time\":" + jsonString(isoTimeUtc(r.time)) + ",";
    j += "\"serial\":" + jsonString(r.serial) + ",";
    j += "\"seq\":" + std::to_string(r.displaySeq) + ",";
    j += std::string("\"good\":") + boolText(r.good()) + ",";
    j += "\"reason\":" + (r.good() ? std::string("null") : jsonString(reasonToken(r.reason))) + ",";
    for (const UnitRow& u : unitTable())
        value(u.token, valueIn(r, u.unit));
    value("width_pm", lineWidthIn(r, Unit::nm_vac));
    value("laser_width_pm", laserWidthIn(r, Unit::nm_vac));
    value("uncertainty_pm", uncertaintyIn(r, Unit::nm_vac));
    num("exposure_ms", r.exposureMs);
    // A faulty sensor's value is none: null, never its last plausible one;
    // so are both while the instrument is not answering (their last word is
    // old).
    const bool silent = r.reason == ReadingReason::link_lost;
    // NaN is the way to null here, since num hands it to jsonNumber.
    num("temperature_C", r.temperatureFault || silent ? std::nan("") : r.temperatureC);
    num("pressure_hPa", r.pressureFault || silent ? std::nan("") : r.pressureHpa);
    // The flags do not depend on link_lost, so a lost link can give null values above beside flags
    // that are false.
    j += std::string("\"sensor_fault\":{\"temperature\":") + boolText(r.temperatureFault) +
         ",\"pressure\":" + boolText(r.pressureFault) + "},";
    j += "\"row\":" + std::to_string(r.row) + ",";
    j += std::string("\"two_d\":") + boolText(r.twoD) + ",";
    j += std::string("\"reference_correction\":{\"on\":") + boolText(r.refCorrection) +
         ",\"good\":" + boolText(r.refGood) + ",\"pm\":" + jsonNumber(r.refCorrectionPm) +
         ",\"age_s\":" + (r.refAgeS ? jsonNumber(*r.refAgeS) : std::string("null")) + "},";
    j += "\"calibration\":{\"date\":" +
         (r.calibrationDate ? jsonString(*r.calibrationDate) : std::string("null")) +
         ",\"temperature_C\":" + jsonNumber(r.calibrationTempC) + "}";
    if (r.dropped) j += ",\"dropped\":" + std::to_string(*r.dropped);
    if (r.recording)
        j += std::string(",\"recording\":") + (r.recording->writing ? "true" : "false");
    return j + "}";
}
