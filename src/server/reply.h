#pragma once
// Replies of the measurement server: pure formatting, no sockets.
// Every reply line ends with a single line feed.

#include "analysis/readingstate.h"
#include "analysis/units.h"
#include "analysis/unittable.h"

#include <string>
#include <vector>

namespace wmserver {

inline constexpr const char* kReplyOk = "OK:\n";
inline constexpr const char* kErrInvalidCommand = "ERR: invalid command\n";
// Nothing good measured yet.
inline constexpr const char* kErrNoMeasurement = "ERR: no valid measurement\n";
inline constexpr const char* kErrNoSpectrum = "ERR: no spectrum\n";
inline constexpr const char* kErrAlreadyRunning = "ERR: already running\n";
inline constexpr const char* kErrNotRunning = "ERR: not running\n";
inline constexpr const char* kErrExposure = "ERR: Unable to process requested exposure setting\n";

// "ERR: no valid measurement: <token>\n": the reading is not good, for the
// reason the token names ("no_signal", "stopped", ...). Begins like
// kErrNoMeasurement, so a peer that matches that start keeps working.
std::string notGoodReply(ReadingReason reason);

// "OK: hh:mm:ss.t value\n": local time of t (seconds since the epoch) with its
// tenths digit truncated, not rounded, and the value with six decimals.
std::string valueReply(double t, double value);

// Local time of t as "hh:mm:ss.t" (tenths truncated).
std::string timeStamp(double t);

// "OK: index\tintensity\n" of the first largest intensity (both truncated to
// whole numbers); kErrNoSpectrum for an empty spectrum.
std::string peakReply(const std::vector<double>& y);

// "OK:\n" and one "%.4f\t%.2f\n" line per column (wavelength in the unit,
// intensity), in the order of increasing raw wavelength.
std::string spectrumReply(const std::vector<double>& x, const std::vector<double>& y, Unit unit,
                          const AirState& air);

// The three lines of help; the third is validCommands, the command table's
// "Valid commands: ..." line (validCommandsLine, commandtable.h).
std::string helpReply(const std::string& serial, double minlambda, double maxlambda,
                      const std::string& validCommands);

// "OK: %.2f\n" with the exposure in ms.
std::string exposureReply(double shutter_ms);

} // namespace wmserver
