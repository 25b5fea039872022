// Pure pieces of the readout and status display: status colours, texts of
// the status strip and the front panel, and the click cycles of the unit and
// width fields. No widgets.
#pragma once

#include "analysis/reading.h"
#include "analysis/readingstate.h"

#include <string>
#include <vector>

// Key of wmcolours for the status field: "ultrafast" in device-side mode;
// otherwise "good", replaced by "noref" (reference failed), "nopeak" (peak
// failed) and "saturated", the later condition winning.
std::string statusColourKey(bool ultrafast, bool refGood, bool peakGood, bool saturated);

// Key of wmcolours for the temperature field: "good" within 1 degree of the
// calibration temperature, "ctemp" above 1, "saturated" above 2.
// A faulty temperature sensor takes the alarm colour: its box says "sensor
// fault", never on the colour of a good temperature.
std::string tempColourKey(double calibtemp, double temp1avg, bool sensorFault = false);

// WCAG relative luminance of a colour "#rrggbb" (0 black ... 1 white); an
// unreadable colour counts as black.
double relativeLuminance(const std::string& colour);
// WCAG contrast ratio of two colours "#rrggbb" (1 ... 21).
double contrastRatio(const std::string& a, const std::string& b);
// Text colour for a status background: black or white, whichever contrasts
// more (every background of the status fields reaches at least 4.5:1).
std::string statusTextColour(const std::string& background);

// Style sheet of a status field: background colour and the text colour above.
std::string statusStyle(const std::string& colour);

// Reference correction in pm: "%.2f pm" of refcorrect x q1 x 1000 (q1 in
// nm/pixel).
std::string refCorrectText(double refcorrect, const std::vector<double>& qcal);

// What the readout's title adds for a reading that is not good: " — " and
// the reason in words (" — no signal", " — reference laser lost"); empty
// for a good one.
std::string notGoodTitle(ReadingReason reason);
// The same for a whole reading: a sensor fault names the sensor
// (" — temperature sensor fault").
std::string notGoodTitle(const Reading& r);

// Colour of a readout whose reading is not good (no longer follows the laser).
constexpr const char* kNoSignalColour = "#8c8c8c";

// Measurement rate text "%.1f /s" for 10 steps in dt seconds.
std::string rateText(double dt);

// The rate box while nothing is measured (stopped, or the instrument not
// answering): no rate and no "all well" colour, until the next rate.
inline constexpr const char* kHaltedRateText = "\u2014 /s";
inline constexpr const char* kHaltedColour = "#a0a0a0";
bool measurementHalted(ReadingReason reason);

// Front-panel line for the readout text t in the display unit.
std::string lcdLineText(const std::string& units, const std::string& t);

// Exposure field: "%.0f" above 10 ms, "%.1f" above 1 ms, else "%.2f".
std::string exposureText(double shutter);

// Position after idx in a list of n entries, back to 0 after the last.
int nextIndex(int idx, int n);
// The entry after current in list (the first when current is last or absent).
std::string nextInList(const std::vector<std::string>& list, const std::string& current);
