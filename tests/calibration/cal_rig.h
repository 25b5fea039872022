// A calibration window's surroundings for the tests: orvemu on a free loopback
// port, a state record and driver connected to it with the instrument's stored
// parameters loaded, and the console captured.
#pragma once

#include "analysis/scale.h"
#include "core/wmv.h"
#include "device/wavemeter.h"
#include "support/emu_session.h"

#include <QApplication>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

inline void ensureWidgetApp() {
    static int argc = 1;
    static char name[] = "calibration_window_test";
    static char* argv[] = {name, nullptr};
    if (!QApplication::instance()) new QApplication(argc, argv);
}

// Captures what is written to a stream while it lives.
class StreamCapture {
public:
    explicit StreamCapture(std::ostream& s = std::cout) : s_(s), prev_(s.rdbuf(text_.rdbuf())) {}
    ~StreamCapture() { s_.rdbuf(prev_); }
    std::string text() const { return text_.str(); }
    bool has(const std::string& line) const { return text().find(line) != std::string::npos; }

private:
    std::ostream& s_;
    std::ostringstream text_;
    std::streambuf* prev_;
};

// An instrument session on orvemu brought up by the program's own start-up,
// with a quiet scene.
struct CalRig {
    explicit CalRig(const std::vector<std::string>& emuArgs = {})
        : session(options(emuArgs)), emu(session.emu), v(session.w), wm(session.wm) {}
    bool ok() const { return session.ready() && v.qcal.size() == 4; }

    struct Truth {
        double vac = 0, col = 0, row = 0, temp = 0, press = 0;
    };
    // Moves the emulated laser to vac (nm) and makes the state record hold what
    // the measurement cycle would have found: the spot's true column and row,
    // and the raw wavelength of that column on the current scale.
    Truth aim(double vac) {
        emu.command("emu,wavelength," + std::to_string(vac));
        std::istringstream in(emu.command("emu,truth"));
        Truth t;
        in >> t.vac >> t.col >> t.row >> t.temp >> t.press;
        v.col2d = t.col;
        v.row2d = t.row;
        v.wavelength = scalex(v.qcal, t.col);
        v.peakwidth = 3.0;
        v.press = t.press;
        v.t1longav = t.temp;
        return t;
    }
    // Vacuum wavelength of the raw wavelength at a fraction f of the read-out
    // window's wavelength range (0: minlambda).
    double vacAt(double f) const {
        return wm.RawToUnits(v.minlambda + f * (v.maxlambda - v.minlambda), "nm vac");
    }

    EmuSession session;
    OrvemuProcess& emu;
    Wmv& v;
    Wavemeter& wm;

private:
    // The widget application comes first: the emulator's process would
    // otherwise create a plain core application.
    static EmuSessionOptions options(const std::vector<std::string>& emuArgs) {
        ensureWidgetApp();
        EmuSessionOptions o;
        for (const auto& a : emuArgs)
            o.emulatorArgs << QString::fromStdString(a);
        o.scene = quietScene();
        o.settings = [](Wmv& w) { w.timeout_multiplier = 0.2; };
        return o;
    }
};
