#include "app/startup.h"

#include "app/crashhook.h"
#include "app/finderstep.h"
#include "core/config.h"
#include "core/initwmv.h"
#include "core/wmargs.h"
#include "core/wmv.h"
#include "device/errors.h"
#include "device/protocol.h"
#include "device/wavemeter.h"
#include "lock/pid.h"
#include "mainwindow/wmwindow.h"
#include "measure/wmwidget.h"
#include "server/wmserver.h"

#include <QDir>
#include <QFont>
#include <QFontInfo>
#include <QMainWindow>
#include <QStandardPaths>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>

namespace {

// Ends start-up with an exit status.
struct StartupEnd {
    int status;
};

double nowSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The GUI needs a display: a platform named in QT_QPA_PLATFORM, or an X11 or
// Wayland display. Without one Qt would abort with a crash trace.
bool displayAvailable() {
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        if (v && *v) return true;
    }
    return false;
}

void say(const std::string& line) {
    std::cout << line << std::endl;
}

// Step 10: the instrument link, falling back from the network to USB.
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
            throw StartupEnd{1};
        }
    }
    wm.connect(wmv.ip.value_or(""), wmv.port); // USB: FatalLinkError (status 1) on failure
}

// Step 12: refuse firmware older than 0.2.6.
void checkFirmware(Wmv& wmv, Wavemeter& wm) {
    wmv.wmversion = wm.getwmv();
    say("Device firmware version " + wm.getverstring());
    if (wmv.wmversion < 38) {
        say("");
        say("Device firmware version " + wmproto::versionText(wmv.wmversion) +
            "; must be updated.  Should be version 0.2.6 or later.");
        throw StartupEnd{1};
    }
}

// Steps 14-16: boot temperature, running time, both temperature sensors.
void readTemperatures(Wmv& wmv, Wavemeter& wm) {
    wmv.tboot = wm.tboot();
    wmv.ontime = static_cast<int>(wm.ontime());
    const auto t1 = wm.temperature(1);
    // A reply that is no number at all is as useless as a failed sensor.
    if (!t1 || !(*t1 >= -273)) {
        say("");
        say("Sensor failure on wavemeter; unable to continue");
        say("");
        throw StartupEnd{1};
    }
    wmv.temp1 = *t1;
    if (const auto t2 = wm.temperature(2)) wmv.temp2 = *t2;
    wmv.temp1avg = wmv.temp1;
    wmv.temp2avg = wmv.temp2;
    wmv.t1longav = wmv.temp1;
}

// Step 17: the instrument's stored parameters.
void loadParameters(Wavemeter& wm) {
    try {
        wm.geteeprom(false);
    } catch (const DeviceParamError& e) {
        say("Fatal error: unable to load device parameters");
        say(e.what()); // names the parameter
        throw StartupEnd{1};
    } catch (const LinkError& e) {
        say("Fatal error: unable to load device parameters");
        say(e.what());
        throw StartupEnd{1};
    }
}

// Step 18: the program's lock controller and the mirror of the instrument's.
void setupLocks(Wmv& wmv, Wavemeter& wm, PID& pid, PID& pidorv) {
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
    pidorv = pid; // every setting of the program's controller
    wmv.pid = &pid;
    wmv.pidorv = &pidorv;
}

void printRange(const Wmv& wmv) {
    const double lo = std::min(wmv.minlambda, wmv.maxlambda);
    const double hi = std::max(wmv.minlambda, wmv.maxlambda);
    char buf[128];
    std::snprintf(buf, sizeof buf, "Wavelength range %.1f to %.1fnm, difference %.1fnm", lo, hi,
                  hi - lo);
    say(buf);
}

// Steps 9 to 27, after the command line has been read.
int startInstrument(Wmv& wmv, Wavemeter& wm, PID& pid, PID& pidorv,
                    std::unique_ptr<WmServer>& wms) {
    // 9. Without an address (and without USB) the user picks the instrument;
    //    closing the finder without a connection ends the program.
    if (!wmv.ip && !wmv.usb && !chooseInstrument(wmv)) return 1;
    connectInstrument(wmv, wm);           // 10
    if (!wmv.usb && wmv.server_port != 0) // 11
        wms = startServer(wmv);
    if (wmv.usb) wmv.server_port = 0;
    checkFirmware(wmv, wm); // 12
    wm.camfov(wmv.row);     // 13
    wm.camgain(0, 0, 8);
    readTemperatures(wmv, wm);        // 14-16
    loadParameters(wm);               // 17
    setupLocks(wmv, wm, pid, pidorv); // 18
    if (wmv.row_from_cmd_line != 0) { // 19
        wmv.row = wmv.row_from_cmd_line;
        wmv.row2d = wmv.row;
    }
    wmv.rowstart = wmv.row;
    wm.camfov(wmv.row);
    initwmv(wmv); // 20
    applyTcoGrating(wmv);
    printRange(wmv);                    // 21
    wm.camtime(wmv.shutter, wmv.ncols); // 22
    auto sp = wm.spectrum(wmv.row);     // 23
    wmv.x = std::move(sp.x);
    wmv.y = std::move(sp.y);
    if (const auto t = wm.temperature(1); t && *t > -273) // 24
        wmv.temp1 = *t;
    if (const auto p = wm.pressure()) wmv.press = *p;
    wmv.looptime = nowSeconds(); // 25
    if (wmv.usb)                 // 27
        wmv.focuswinsize = wmv.focuswinsizeusb;
    return 0;
}

} // namespace

int vekwaveMain(int argc, char** argv) {
    crashhook::install(); // 1
    // -h and a malformed command line need no display.
    if (const auto status = endByCommandLine(argc, argv, Wmv().vekwaveversion)) return *status;
    if (!displayAvailable()) {
        std::cerr << kNoDisplayMessage << std::endl;
        return 1;
    }
    VekApplication app(argc, argv); // 2
    QCoreApplication::setOrganizationName("Vekonis");
    QCoreApplication::setOrganizationDomain("vekonis.com");
    QCoreApplication::setApplicationName("vekwave");

    Wmv wmv;
    wmv.qapp = &app;
    Wavemeter wm(wmv);                                          // 3
    wmv.fontsize = QFontInfo(QApplication::font()).pixelSize(); // 4
    const QString docs = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    wmv.datadir =
        QDir::cleanPath(docs.isEmpty() ? QDir::homePath() + "/Documents" : docs).toStdString(); // 5

    const WmArgsResult args = wmargs(wmv, argc, argv); // 6
    if (args.exit) return args.status;
    wmv.wm = &wm;                              // 7
    wmv.fontsize = std::max(wmv.fontsize, 12); // 8
    QFont font = QApplication::font();
    font.setPixelSize(wmv.fontsize);
    QApplication::setFont(font);

    PID pid;
    PID pidorv;
    std::unique_ptr<WmServer> wms;
    try {
        if (const int status = startInstrument(wmv, wm, pid, pidorv, wms)) return status;
    } catch (const StartupEnd& end) {
        return end.status;
    } catch (const FatalLinkError& e) {
        return e.exitStatus();
    } catch (...) {
        // Starting cannot go on after an unexpected error, whatever the answer.
        crashhook::reportCurrentException();
        return 1;
    }

    // From here on a link that cannot be restored ends the process at once:
    // the failure surfaces inside an event handler, which cannot pass it on.
    wm.onFatal = [&wmv](const FatalLinkError& e) {
        wmv.recfile.reset();
        std::cout.flush();
        std::cerr.flush();
        std::exit(e.exitStatus());
    };

    int status = 1;
    {
        WmWindow win(wmv, wm); // 28
        if (wms && wmv.w) {
            WmServer* server = wms.get();
            wmv.w->setServerPoll([server] { server->CheckSocket(); });
        }
        win.show();
        status = QApplication::exec();    // 29
        if (win.isVisible()) win.close(); // shutdown: settings saved, gain reset
    }
    wmv.recfile.reset();
    wms.reset();
    wmv.wms = nullptr;
    return status;
}
