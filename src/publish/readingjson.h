// The messages of the MQTT publisher as JSON texts: one reading, the
// instrument's identity. Pure functions of plain values; readingOf and infoOf
// take them from the state record.
//
// A reading is published whether good or not: "good" and "reason" say which
// (the reason token of analysis/readingstate.h), and a reading that is not
// good carries no value at all (null), so that nobody downstream acts on a
// stale or wrong number.
#pragma once

#include "analysis/readingstate.h"

#include <cstdint>
#include <optional>
#include <string>

struct Wmv;

namespace publish {

// One measurement as published on <topic>/reading.
struct Reading {
    // Good, or not good for a reason; the values below are set only when good.
    ReadingReason reason = ReadingReason::stopped;
    bool good() const { return reason == ReadingReason::good; }
    // Wall-clock seconds of the measurement (of the cycle that judged it,
    // when not good).
    double time = 0.0;
    std::string serial;
    std::optional<double> nmVac, nmAir, nmRaw, thz, cm1;
    std::optional<double> widthPm;       // rms width, pm (vacuum scale)
    std::optional<double> uncertaintyPm; // uncertainty of the centre, pm (vacuum scale)
    double exposureMs = 0.0;
    double temperatureC = 0.0;
    double pressureHpa = 0.0;
    int row = 0;
    bool twoD = false;          // line measured by the 2-D spot fit
    bool refCorrection = false; // reference-laser correction in use
    bool refGood = false;       // its last measurement succeeded
    double refCorrectionPm = 0.0;
    std::optional<std::string> calibrationDate; // none: the instrument keeps none
    double calibrationTempC = 0.0;
    // The publisher's count of readings not published since it started
    // (written as "dropped" when set; the web page's copy has none).
    std::optional<std::uint64_t> dropped;
};

// The reading in the state record as it stands, good or not (the verdict is
// ::readingOf's, core/wmvreading.h; not re-derived here).
Reading readingOf(const Wmv& wmv);
// The same, filled into `r` in place: its strings keep their capacity, so a
// reused Reading is filled without allocating (the publisher's hand-over
// slots). `dropped` is left as it was.
void readingOf(const Wmv& wmv, Reading& r);

// The JSON of the reading in the state record as it stands, good or not:
// readingJson(readingOf(wmv)). What the publisher sends on <topic>/reading.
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
//  "THz": ..., "cm-1": ..., "width_pm": ..., "uncertainty_pm": ...,
//  "exposure_ms": ..., "temperature_C": ..., "pressure_hPa": ..., "row": ...,
//  "two_d": ..., "reference_correction": {"on": ..., "good": ..., "pm": ...},
//  "calibration": {"date": ..., "temperature_C": ...}, "dropped": ...}
// The seven values from nm_vac to uncertainty_pm are null when not good (and
// any value without a number); time, serial, exposure, temperature,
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
