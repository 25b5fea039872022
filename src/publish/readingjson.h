// The messages of the MQTT publisher as JSON texts: one reading, the
// instrument's identity. Pure functions of plain values; readingOf and infoOf
// take them from the state record.
//
// A reading is published whether good or not: "good" and "reason" say which
// (the reason token of analysis/readingstate.h), and a reading that is not
// good carries no value at all (null), so that nobody downstream acts on a
// stale or wrong number.
#pragma once

#include "analysis/reading.h"

#include <cstdint>
#include <optional>
#include <string>

struct Wmv;

namespace publish {

// One measurement as published on <topic>/reading: the one Reading.
using Reading = ::Reading;

// The JSON of the reading in the state record as it stands (tests and the
// host's own diagnostics; consumers take the published Reading).
std::string currentReadingJson(const Wmv& wmv);

// Seconds since 1970 as UTC "YYYY-MM-DDTHH:MM:SS.ffffffZ" (microseconds,
// rounded to the nearest).
std::string isoTimeUtc(double seconds);

// A number as JSON: the shortest text that reads back as the same double;
// null for nan and infinities (JSON has no such numbers).
std::string jsonNumber(double v);
// A text as a JSON string, quotes included (control characters escaped).
std::string jsonString(const std::string& s);

// {"time": ..., "serial": ..., "good": true|false, "reason": null|"<token>",
//  "nm_vac": ..., "nm_air": ..., "nm_raw": ...,
//  "THz": ..., "cm-1": ..., "width_pm": ..., "laser_width_pm": ...,
//  "uncertainty_pm": ...,
//  "exposure_ms": ..., "temperature_C": ..., "pressure_hPa": ..., "row": ...,
//  "two_d": ..., "reference_correction": {"on": ..., "good": ..., "pm": ...},
//  "calibration": {"date": ..., "temperature_C": ...}, "dropped": ...}
// The eight values from nm_vac to uncertainty_pm are null when not good (and
// any value without a number). width_pm is the line's rms width as measured
// (the server's width), laser_width_pm the laser's own (the instrument's
// width removed, the readout's "Width"); both and the uncertainty in pm on the
// vacuum scale; time, serial, exposure, temperature,
// pressure, row and the rest describe the instrument and stay. "dropped"
// (only when r.dropped is set, as in every message the publisher sends): the
// number of readings the publisher has not published since it started.
std::string readingJson(const Reading& r);

// The retained identity on <topic>/info.
struct Info {
    std::string serial;
    std::string firmware; // "0.2.6"
    double minNm = 0.0;   // wavelength range, raw nm
    double maxNm = 0.0;
    std::string version; // vekwave's version
};
Info infoOf(const Wmv& wmv);
// {"serial": ..., "firmware": ..., "range_nm": [lo, hi], "program": "vekwave",
//  "version": ...}
std::string infoJson(const Info& info);

} // namespace publish
