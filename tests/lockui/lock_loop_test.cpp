// Closed loop against orvemu in real time: the emulated laser drifts and is
// tuned by the analogue output. With the loop off the reading wanders by
// more than a picometre in 30 s; with the program's loop, and then with the
// instrument's own loop, it stays within 0.2 pm of the lock point.
#include "lock_rig.h"

#include "lockui/lockloop.h"
#include "lockui/piddialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <vector>

namespace {

int argc0 = 1;
char arg0[] = "lockui_loop_test";
char* argv0[] = {arg0, nullptr};

using Col = PidDialog::Column;
using Clock = std::chrono::steady_clock;

// Lock gains for the emulator's tuning of 2 pm/V, in nm vac: the proportional
// part corrects 0.05 * 3000 V/nm * 0.002 nm/V = 0.3 of an error at once, the
// integral 6 per second.
const char* const kGains[][2] = {{"3000", "gain"}, {"0.05", "kp"}, {"1", "ki"}, {"0", "kd"}};

struct Span {
    double lo = 1e300, hi = -1e300;
    int n = 0;
    void add(double v) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        ++n;
    }
    double width() const { return hi - lo; }
};

class LockLoop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!QApplication::instance()) new QApplication(argc0, argv0);
    }

    static void type(QLineEdit* e, const char* text) {
        e->setText(text);
        emit e->editingFinished();
    }

    // Runs the cycle in real time for the given seconds; every good reading
    // (vacuum, pm from ref) goes into the span.
    static Span run(LockRig& r, double seconds, double ref) {
        Span s;
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            r.rig.cycle->tick();
            QApplication::processEvents();
            if (r.rig.w.peak_good) s.add((r.rig.vacuum(r.rig.w.wavelength) - ref) * 1e3);
        }
        return s;
    }
};

TEST_F(LockLoop, ProgramAndInstrumentLoopsHoldADriftingLaser) {
    LockRig r(51, {"--timing", "real"});
    ASSERT_TRUE(r.ready);
    r.rig.cycle->setClock(&MeasureCycle::systemSeconds);
    r.rig.w.gotime = r.rig.w.timecount = MeasureCycle::systemSeconds();
    attachLock(r.rig.cycle->hooks(), r.rig.w, r.rig.wm);
    ASSERT_EQ(r.rig.emu.command("emu,laserdrift,2"), "OK");
    r.rig.cycle->StartStop();
    run(r, 2.0, 0.0); // warm-up: reference queue filled, exposure settled

    // Loop off: the laser's drift shows in the reading.
    const double start = r.rig.vacuum(r.rig.w.wavelength);
    const Span off = run(r, 30.0, start);
    std::cout << "loop off: " << off.n << " readings, span " << off.width() << " pm" << std::endl;
    ASSERT_GT(off.n, 100);
    EXPECT_GT(off.width(), 1.0);

    PidDialog d(r.rig.w, r.rig.wm, nullptr);
    for (auto& g : kGains) {
        const PidRow row = g[1] == std::string("gain") ? PidRow::Gain
                           : g[1] == std::string("kp") ? PidRow::Kp
                           : g[1] == std::string("ki") ? PidRow::Ki
                                                       : PidRow::Kd;
        type(d.field(row, Col::Software), g[0]);
        type(d.field(row, Col::Device), g[0]);
    }

    // The program's loop, locked to the present reading.
    d.setButton()->click();
    const double setpoint = r.pid.setpoint;
    d.pidEnableBox()->setChecked(true);
    run(r, 2.0, setpoint); // pull-in
    const Span soft = run(r, 30.0, setpoint);
    std::cout << "program's loop: " << soft.n << " readings, " << soft.lo << " to " << soft.hi
              << " pm from the setpoint" << std::endl;
    ASSERT_GT(soft.n, 100);
    EXPECT_LT(std::max(std::fabs(soft.lo), std::fabs(soft.hi)), 0.2);

    // The instrument's own loop, locked to its own present reading; the
    // program only watches.
    r.rig.wm.bsend("wav,vac");
    const double own = std::stod(r.rig.wm.brecv(64));
    type(d.field(PidRow::Setpoint, Col::Device), QByteArray::number(own, 'f', 6).constData());
    ASSERT_NEAR(r.devicePid().setpoint, own, 1e-6);
    d.pidorvon()->setChecked(true);
    ASSERT_FALSE(r.pid.enabled);
    ASSERT_TRUE(r.devicePid().running);
    run(r, 2.0, 0.0); // pull-in
    const double lockPoint = r.rig.vacuum(r.rig.w.wavelength);
    const Span dev = run(r, 30.0, lockPoint);
    std::cout << "instrument's loop: " << dev.n << " readings, " << dev.lo << " to " << dev.hi
              << " pm from the lock point, which is " << (lockPoint - own) * 1e3
              << " pm from the instrument's setpoint" << std::endl;
    ASSERT_GT(dev.n, 100);
    EXPECT_LT(std::max(std::fabs(dev.lo), std::fabs(dev.hi)), 0.2);
    // The instrument's output field followed its loop.
    EXPECT_FALSE(d.field(PidRow::Output, Col::Device)->text().isEmpty());
}

} // namespace
