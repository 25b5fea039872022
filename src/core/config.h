#pragma once
// The configuration file of vekwave: an INI file, "default.cfg" unless the
// command line names another, looked for in the working directory, then in
// ~/.config/vekwave/ ($XDG_CONFIG_HOME/vekwave), then in the folder
// `configfiledir` ("configs", for running from the source tree). The
// service names its file (-c /etc/vekwave/default.cfg); nothing is read from
// the installed documentation.
//
// Sections and keys (anything else is ignored, with a warning):
//   [comms]     ip, port, timeout_multiplier, usb, usb_port, server_port, server_address
//   [sensor]    maxshutter, shutter
//   [wavemeter] tempdrift, Fit2d, FitRef, TCOgrating, FitRotated, useWLM, usePKS
//   [pid]       pidinterval
//   [interval]  interval, continuous, maxinterval, datadir, record_file
//   [display]   orvwidth, debug, logy, show2d, extradig, zoom, fastzoom, units, calunits,
//               plotlinestyle, plotmkrunzoom, plotmkrzoom, plotmkrsize, plotcol, axcol,
//               residrange, wmfontsize
//   [publish]   mqtt_host, mqtt_port, mqtt_topic, mqtt_username, mqtt_password_file,
//               mqtt_cafile, mqtt_every, mqtt_commands (core/publishconfig.h),
//               ha_discovery (core/publishextras.h)

#include "core/wmv.h"

#include <ostream>
#include <string>
#include <vector>

struct ConfigResult {
    enum class Outcome { Read, NotFound, Error };
    Outcome outcome = Outcome::Read;
    std::string path;    // file read (Read, Error)
    std::string message; // Error: one line naming file, section, key and value
};

// Network time-out multipliers accepted from the file or the command line
// (far below 0.001 every time-out would be nothing).
inline constexpr double kMinTimeoutMultiplier = 0.001;
inline constexpr double kMaxTimeoutMultiplier = 1000.0;
inline constexpr const char* kTimeoutMultiplierRange = "a number from 0.001 to 1000";
// Longest exposure in ms the instrument accepts as its maximum (its stored
// maximum is checked against the same limit); -m, maxshutter and shutter stay
// within it, so the shutter width in row times stays a small whole number.
inline constexpr double kMaxExposureMs = 1000000.0;
inline constexpr const char* kExposureRange = "an exposure in ms above 0 and at most 1000000";
// Longest display interval, s (a day); interval and maxinterval stay within it.
inline constexpr double kMaxIntervalS = 86400.0;

// Text of the warning printed when no configuration file is found (whatever
// name was asked for).
inline constexpr const char* kConfigNotFoundWarning =
    "WARNING: unable to find default.cfg config file";

// Reads the configuration file `name` (looked up as described above, inside
// `folder` when it is not a file in the working directory) into `wmv`.
// No file: FitRef off, the warning on `out`, outcome NotFound.
// A value that cannot be read as its key's type or lies outside the key's range
// (ports, time-out multiplier 0.001..1000, exposures up to 1,000,000 ms, intervals
// up to 86400 s, zoom 1/10/25, sizes), or a
// line that is not INI, stops the reading with outcome Error and a one-line message; the caller
// reports it and ends with status 2. An empty ip or usb_port means none, as "0".
// A `units` value that is not a display unit prints a warning on `out` and
// leaves `units` unchanged. An unknown section, an unknown key (with the key
// it may have meant) and a key given again (the last value is used) each print
// one line "WARNING: config file "<path>", line <n>: ..." on `out` naming the
// key; the file still loads. After 20 such lines one more gives the number
// left out.
ConfigResult ParseConfig(Wmv& wmv, const std::string& folder, const std::string& name,
                         std::ostream& out);
// Same, looking in each folder in turn after the working directory.
ConfigResult ParseConfig(Wmv& wmv, const std::vector<std::string>& folders, const std::string& name,
                         std::ostream& out);

// The folders searched after the working directory, in order: the user's
// configuration folder, then `configfiledir`.
std::vector<std::string> configSearchFolders(const Wmv& wmv);

// Same, from INI text already read (`path` only names it in messages).
ConfigResult applyConfigText(Wmv& wmv, const std::string& text, const std::string& path,
                             std::ostream& out);

// TCOgrating: take the temperature coefficients relative to the grating's own.
// Decision: the file is read before the instrument's parameters are known and
// before initwmv has computed dcol_dT_grating, so the scaling cannot happen
// while reading the file. Start-up calls this once, right after initwmv: when
// `TCOgrating` is on, each of dcol_dT_nodrift, dcol_dT_withdrift and dcol_dT is
// multiplied by dcol_dT_grating when not 0, and set to dcol_dT_grating when 0.
// With `TCOgrating` off nothing changes. Returns whether it scaled.
bool applyTcoGrating(Wmv& wmv);
