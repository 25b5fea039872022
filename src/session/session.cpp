#include "session/session.h"

#include "analysis/scale.h"
#include "analysis/trust.h"
#include "analysis/units.h"
#include "analysis/usablerange.h"
#include "core/config.h"
#include "core/initwmv.h"
#include "core/wmvair.h"
#include "device/errors.h"
#include "device/protocol.h"
#include "device/wavemeter.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>

namespace {

// Ends the session's start with an exit status, the message already printed.
struct SessionEnd {
    int status;
};

double nowSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void say(const std::string& line) {
    std::cout << line << std::endl;
}

// The instrument link, falling back from the network to USB.
void connectInstrument(Wmv& wmv, Wavemeter& wm) {
    if (!wmv.usb) {
        try {
            wm.connect(wmv.ip.value_or(""), wmv.port);
            return;
        } catch (const ConnectError&) {
        }
        wmv.usb = true;
        if (!wmv.usb_port) {
            say("Searching for wavemeter on USB");
            wmv.usb_port = Wavemeter::findusb();
        }
        if (!wmv.usb_port) {
            say("Unable to connect; terminating");
            throw SessionEnd{1};
        }
    }
    wm.connect(wmv.ip.value_or(""), wmv.port); // USB: FatalLinkError (status 1) on failure
}

// Refuses firmware older than 0.2.6.
void checkFirmware(Wmv& wmv, Wavemeter& wm) {
    wmv.wmversion = wm.getwmv();
    say("Device firmware version " + wm.getverstring());
    if (wmv.wmversion < 38) {
        say("");
        say("Device firmware version " + wmproto::versionText(wmv.wmversion) +
            "; must be updated.  Should be version 0.2.6 or later.");
        throw SessionEnd{1};
    }
}

// Boot temperature, running time, both temperature sensors.
void readTemperatures(Wmv& wmv, Wavemeter& wm) {
    wmv.tboot = wm.tboot();
    wmv.ontime = static_cast<int>(wm.ontime());
    const auto t1 = wm.temperature(1);
    // A reply that is no number at all is as useless as a failed sensor.
    if (!t1 || !(*t1 >= -273)) {
        say("");
        say("Sensor failure on wavemeter; unable to continue");
        say("");
        throw SessionEnd{1};
    }
    wmv.temp1 = *t1;
    if (const auto t2 = wm.temperature(2)) wmv.temp2 = *t2;
    wmv.temp1avg = wmv.temp1;
    wmv.temp2avg = wmv.temp2;
    wmv.t1longav = wmv.temp1;
}

// The instrument's stored parameters.
void loadParameters(Wavemeter& wm) {
    try {
        wm.geteeprom(false);
    } catch (const DeviceParamError& e) {
        say("Fatal error: unable to load device parameters");
        say(e.what()); // names the parameter
        throw SessionEnd{1};
    } catch (const LinkError& e) {
        say("Fatal error: unable to load device parameters");
        say(e.what());
        throw SessionEnd{1};
    }
}

// The program's lock controller and the mirror of the instrument's.
void setupLocks(Wmv& wmv, Wavemeter& wm, LockControllers& locks) {
    PID& pid = locks.pid;
    pid.setSampleTime(wmv.pid_interval);
    pid.clear();
    try {
        wm.getpideeprom(pid);
    } catch (const DeviceParamError&) {
        say("Unable to load PID parameters from device");
        say("Setting device PID parameters to default values");
        wm.setpideeprom(pid);
    } catch (const LinkError&) {
        say("Unable to load PID parameters from device");
        say("Setting device PID parameters to default values");
        wm.setpideeprom(pid);
    }
    locks.pidorv = pid; // every setting of the program's controller
    wmv.pid = &locks.pid;
    wmv.pidorv = &locks.pidorv;
}

// Derived values and the temperature coefficient in force.
void deriveValues(Wmv& wmv) {
    initwmv(wmv);
    applyTcoGrating(wmv);
    wmv.dcol_dT = wmv.FitRef ? wmv.dcol_dT_withdrift : wmv.dcol_dT_nodrift;
}

void printRange(const Wmv& wmv) {
    const double lo = std::min(wmv.minlambda, wmv.maxlambda);
    const double hi = std::max(wmv.minlambda, wmv.maxlambda);
    char buf[128];
    std::snprintf(buf, sizeof buf, "Wavelength range %.1f to %.1fnm, difference %.1fnm", lo, hi,
                  hi - lo);
    say(buf);
    // Where a line is still read correctly, in each mode: the same
    // computation as the rule that refuses readings outside it.
    const AirState air = airOf(wmv);
    for (const bool oneD : {false, true}) {
        const trust::UsableRange r =
            trust::usableRange(wmv.qcal, wmv.colstart, wmv.ncols, wmv.sensorwidth, oneD);
        std::snprintf(buf, sizeof buf, "Usable range (%s) %.4f to %.4fnm vac, %.4f to %.4fnm raw",
                      oneD ? "1-D" : "2-D", RawToVac(r.wlLo, air), RawToVac(r.wlHi, air), r.wlLo,
                      r.wlHi);
        say(buf);
    }
}

void bringUp(Wmv& wmv, Wavemeter& wm, LockControllers& locks, const SessionHooks& hooks) {
    wmv.wm = &wm;
    // Without an address (and without USB) the host may let the user pick
    // the instrument; closing that choice without a connection ends the
    // session. With no way to choose there is nothing to connect to.
    if (!wmv.ip && !wmv.usb) {
        if (!hooks.chooseInstrument) {
            say("Unable to connect; terminating");
            throw SessionEnd{1};
        }
        if (!hooks.chooseInstrument(wmv)) throw SessionEnd{1};
    }
    connectInstrument(wmv, wm);
    if (!wmv.usb && wmv.server_port != 0 && hooks.startServer) hooks.startServer(wmv);
    if (wmv.usb) wmv.server_port = 0;
    checkFirmware(wmv, wm);
    wm.camfov(wmv.row);
    wm.camgain(0, 0, 8);
    readTemperatures(wmv, wm);
    loadParameters(wm);
    setupLocks(wmv, wm, locks);
    if (wmv.row_from_cmd_line != 0) {
        wmv.row = wmv.row_from_cmd_line;
        wmv.row2d = wmv.row;
    }
    wmv.rowstart = wmv.row;
    wm.camfov(wmv.row);
    deriveValues(wmv);
    printRange(wmv);
    wm.camtime(wmv.shutter, wmv.ncols);
    auto sp = wm.spectrum(wmv.row);
    wmv.x = std::move(sp.x);
    wmv.y = std::move(sp.y);
    if (const auto t = wm.temperature(1); t && *t > -273) wmv.temp1 = *t;
    if (const auto p = wm.pressure()) wmv.press = *p;
    wmv.looptime = steadySeconds();
    wmv.steptime = nowSeconds();
    if (wmv.usb) wmv.focuswinsize = wmv.focuswinsizeusb;
}

} // namespace

WmArgsResult readSettings(Wmv& wmv, int argc, char** argv) {
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    wmv.datadir =
        QDir::cleanPath(docs.isEmpty() ? QDir::homePath() + "/Documents" : docs).toStdString();
    return wmargs(wmv, argc, argv);
}

int startSession(Wmv& wmv, Wavemeter& wm, LockControllers& locks, const SessionHooks& hooks) {
    try {
        bringUp(wmv, wm, locks, hooks);
    } catch (const SessionEnd& end) {
        return end.status;
    } catch (const FatalLinkError& e) {
        return e.exitStatus();
    }
    return 0;
}
