// The one reading as JSON: the object MQTT publishes, /api/reading serves
// and the server's `reading` command answers, made from the one Reading by
// this one function. Pure, no Qt.
//
// A reading is given whether good or not: "good" and "reason" say which
// (the reason token of analysis/readingstate.h), and a reading that is not
// good carries no value at all (null), so that nobody downstream acts on a
// stale or wrong number.
#pragma once

#include "analysis/reading.h"

#include <string>

// Seconds since 1970 as UTC "YYYY-MM-DDTHH:MM:SS.ffffffZ" (microseconds,
// rounded to the nearest).
std::string isoTimeUtc(double seconds);

// A number as JSON: the shortest text that reads back as the same double;
// null for nan and infinities (JSON has no such numbers).
std::string jsonNumber(double v);
// A text as a JSON string, quotes included (control characters escaped).
std::string jsonString(const std::string& s);

// {"time": ..., "serial": ..., "seq": ..., "good": true|false, "reason": null|"<token>",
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
// "seq" counts the display-step readings since the program started (the
// watchdog's verdicts included), so a gap tells a consumer what it missed.
// "recording" (only while a record file is asked for): whether lines reach it.
std::string readingJson(const Reading& r);
