// Pure pieces of the readout and status display: status colours, texts of
// the status strip and the front panel, and the click cycles of the unit and
// width fields. No widgets.
#pragma once

#include <string>
#include <vector>

// Key of wmcolours for the status field: "ultrafast" in device-side mode;
// otherwise "good", replaced by "noref" (reference failed), "nopeak" (peak
// failed) and "saturated", the later condition winning.
std::string statusColourKey(bool ultrafast, bool refGood, bool peakGood, bool saturated);

// Key of wmcolours for the temperature field: "good" within 1 degree of the
// calibration temperature, "ctemp" above 1, "saturated" above 2.
std::string tempColourKey(double calibtemp, double temp1avg);

// Style sheet of a status field: background colour, white text.
std::string statusStyle(const std::string& colour);

// Reference correction in pm: "%.2f" of refcorrect x q1 x 1000 (q1 in nm/pixel).
std::string refCorrectText(double refcorrect, const std::vector<double>& qcal);

// Measurement rate text "%.1f /s" for 10 steps in dt seconds.
std::string rateText(double dt);

// Front-panel line for the readout text t in the display unit.
std::string lcdLineText(const std::string& units, const std::string& t);

// Exposure field: "%.0f" above 10 ms, "%.1f" above 1 ms, else "%.2f".
std::string exposureText(double shutter);

// Position after idx in a list of n entries, back to 0 after the last.
int nextIndex(int idx, int n);
// The entry after current in list (the first when current is last or absent).
std::string nextInList(const std::vector<std::string>& list, const std::string& current);
