// Start-up and shutdown of vekwave: from the command line to the event loop.
#pragma once

// Runs the whole program: crash hook, application, settings (command line
// and configuration file), the instrument session (link with network then USB,
// measurement server, firmware check, sensor set-up, temperatures, stored
// parameters, lock controllers, derived values, first spectrum: see
// session/session.h), main window, event loop, shutdown. Returns the exit
// status:
//   0  orderly end (Exit, window closed, -h);
//   1  the program could not do its job (no connection, firmware too old,
//      sensor failure, stored parameters unreadable, link lost for good,
//      crash report answered with Abort, USB port not opened);
//   2  bad command line or configuration.
// -h and a malformed command line are answered before the GUI is created, so
// they work without a display; anything else without a display and without
// QT_QPA_PLATFORM prints kNoDisplayMessage and returns 1.
int vekwaveMain(int argc, char** argv);

// Printed (status 1) when there is no display and QT_QPA_PLATFORM is not set.
inline constexpr const char* kNoDisplayMessage =
    "vekwave: no display available (set QT_QPA_PLATFORM=offscreen to run without one)";
