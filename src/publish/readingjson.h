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
#include "analysis/readingjson.h"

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

// The reading's JSON and its pieces (analysis/readingjson.h), here by the
// names the publisher's callers use.
using ::isoTimeUtc;
using ::jsonNumber;
using ::jsonString;
using ::readingJson;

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
