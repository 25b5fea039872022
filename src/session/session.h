// Bringing up an instrument session: from the command line and configuration
// file to a connected, checked and prepared instrument with its first
// spectrum. No widgets: the program's start-up, a headless host, the tests
// and the benchmarks all run this same sequence.
#pragma once

#include "core/wmargs.h"
#include "core/wmv.h"
#include "lock/pid.h"

#include <functional>

class Wavemeter;

// Reads the command line and the configuration file into `wmv`, after
// setting the default data folder (the user's documents folder). With
// `exit` set, the caller ends with `status`: 0 after -h, 2 for a bad command
// line or configuration value.
WmArgsResult readSettings(Wmv& wmv, int argc, char** argv);

// The two lock controllers of a session: the program's own and the mirror
// of the instrument's. `wmv.pid` and `wmv.pidorv` point at them once the
// session has started, so they must live as long as the session.
struct LockControllers {
    PID pid;
    PID pidorv;
};

struct SessionHooks {
    // Called when the settings name neither an address nor USB: lets the
    // user pick the instrument (the program's finder), leaving the choice in
    // `wmv`. Returns false when the user gave up. Without it the session
    // ends with "Unable to connect; terminating".
    std::function<bool(Wmv&)> chooseInstrument;
    // Called once the network link is open and a server port is set (never
    // over USB), before anything is read from the instrument: the program
    // starts its measurement server here.
    std::function<void(Wmv&)> startServer;
};

// Brings up the instrument described by `wmv` (address or USB port, as the
// settings left them), in this order:
//   - no network address and no USB: the chooseInstrument hook, or
//     "Unable to connect; terminating" without one;
//   - the link: the network address first, then USB (the configured serial
//     port, or a search when there is none);
//   - the server hook; over USB the server port is cleared;
//   - the firmware version, refused when older than 0.2.6;
//   - the sensor's field of view at the stored row, gain reset;
//   - boot temperature, running time and both temperature sensors (a first
//     sensor that gives no reading ends the session);
//   - the instrument's stored parameters, then the lock controllers (stored
//     PID settings, or the defaults written to the instrument when they
//     cannot be read);
//   - the command line's row in place of the stored one;
//   - derived values (initwmv), the temperature coefficients taken relative
//     to the grating when TCOgrating is on, and the coefficient in force for
//     the drift mode (FitRef);
//   - the wavelength range printed, the exposure set, the first spectrum,
//     temperature and pressure read, the loop clock started.
// Returns 0 when the instrument is ready; otherwise the exit status after
// the message was printed: 1 when the program cannot do its job (no
// connection, old firmware, failed sensor, unreadable stored parameters,
// link lost for good). Any other exception passes to the caller.
int startSession(Wmv& wmv, Wavemeter& wm, LockControllers& locks, const SessionHooks& hooks = {});
