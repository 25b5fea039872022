#pragma once
// Replies of the measurement server: pure formatting, no sockets.
// Every reply line ends with a single line feed.

#include "analysis/readingstate.h"
#include "analysis/units.h"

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

// Raw wavelength (nm) in the unit: nm vac, nm air, nm raw, THz or cm^-1.
double waveInUnit(double raw, const std::string& unit, const AirState& air);

// Width or uncertainty width_pm (pm, on the raw scale) at raw wavelength raw:
// in the wavelength units scaled like the wavelength itself (pm), in THz and
// cm^-1 the magnitude of the corresponding frequency or wavenumber difference.
double widthInUnit(double raw, double width_pm, const std::string& unit, const AirState& air);

// "OK: index\tintensity\n" of the first largest intensity (both truncated to
// whole numbers); kErrNoSpectrum for an empty spectrum.
std::string peakReply(const std::vector<double>& y);

// "OK:\n" and one "%.4f\t%.2f\n" line per column (wavelength in the unit,
// intensity), in the order of increasing raw wavelength.
std::string spectrumReply(const std::vector<double>& x, const std::vector<double>& y,
                          const std::string& unit, const AirState& air);

// The three lines of help.
std::string helpReply(const std::string& serial, double minlambda, double maxlambda);

// "OK: %.2f\n" with the exposure in ms.
std::string exposureReply(double shutter_ms);

} // namespace wmserver
