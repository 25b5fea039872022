// The messages of the MQTT publisher as JSON texts: one reading, the
// instrument's identity. Pure functions of plain values; readingOf and infoOf
// take them from the state record.
#pragma once

#include <optional>
#include <string>

struct Wmv;

namespace publish {

// One measurement as published on <topic>/reading.
struct Reading {
    double time = 0.0; // wall-clock seconds of the measurement
    std::string serial;
    double nmVac = 0.0, nmAir = 0.0, nmRaw = 0.0, thz = 0.0, cm1 = 0.0;
    double widthPm = 0.0;       // rms width, pm (vacuum scale)
    double uncertaintyPm = 0.0; // uncertainty of the centre, pm (vacuum scale)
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
};

// The reading of the last good measurement in the state record.
Reading readingOf(const Wmv& wmv);

// Seconds since 1970 as UTC "YYYY-MM-DDTHH:MM:SS.ffffffZ" (microseconds,
// rounded to the nearest).
std::string isoTimeUtc(double seconds);

// A number as JSON: the shortest text that reads back as the same double;
// null for nan and infinities (JSON has no such numbers).
std::string jsonNumber(double v);
// A text as a JSON string, quotes included (control characters escaped).
std::string jsonString(const std::string& s);

// {"time": ..., "serial": ..., "nm_vac": ..., "nm_air": ..., "nm_raw": ...,
//  "THz": ..., "cm-1": ..., "width_pm": ..., "uncertainty_pm": ...,
//  "exposure_ms": ..., "temperature_C": ..., "pressure_hPa": ..., "row": ...,
//  "two_d": ..., "reference_correction": {"on": ..., "good": ..., "pm": ...},
//  "calibration": {"date": ..., "temperature_C": ...}}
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
