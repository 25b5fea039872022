// vekwave --headless: the measurement as a service, without a window and
// without a display (a QCoreApplication). Start-up as in the window
// (readSettings, startSession), then the same measurement cycle, loop and
// recording as the measurement widget (MeasureService), the measurement
// server with handlers that need no widget, and the MQTT publisher.
//
// It needs an address (-ip, or ip in the configuration file) or -u: there is
// no finder without a window, and no search. Acquisition starts at once;
// with --record FILE every display step writes a record line.
//
// SIGTERM and SIGINT end it in order: the record file flushed and closed,
// the broker told "offline", camera gain back to x1, status 0. A link that
// cannot be restored ends it with status 1, as in the window.
#pragma once

#include <memory>

struct Wmv;

// True when the arguments ask for the headless service.
bool wantsHeadless(int argc, char** argv);

// Runs the headless service; returns the exit status (2: no address, or a bad
// command line or configuration value).
int headlessMain(int argc, char** argv);

// --record FILE, checked before the instrument is connected: true when no
// file is named or FILE can be opened for appending; otherwise prints "Failed
// to open file FILE: <the system's reason>" on the error stream.
bool recordFileUsable(const Wmv& wmv);
// False, with one line on the error stream, when publishing is on and
// mqtt_password_file names a file that gives no password (missing,
// unreadable, empty): a configuration error, status 2 in both hosts.
bool passwordFileUsable(const Wmv& wmv);

inline constexpr const char* kHeadlessNeedsAddress =
    "vekwave: --headless needs the instrument's address (-ip ADDR, or ip in the configuration "
    "file) or -u";
