// Closed loop against orvemu in real time: the emulated laser drifts and is
// tuned by the analogue output. With the loop off the reading wanders by
// more than a picometre in 30 s; with the program's loop, and then with the
// instrument's own loop, it stays within 0.2 pm of the lock point.
#include "lock_rig.h"

#include "analysis/readingstate.h"
#include "core/wmvreading.h"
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
#include <functional>
#include <iostream>
#include <vector>

namespace {

int argc0 = 1;
char arg0[] = "lockui_loop_test";
char* argv0[] = {arg0, nullptr};

using Col = PidDialog::Column;
using Clock = std::chrono::steady_clock;

// Lock gains for the emulator's tuning of 2 pm/V, in nm vac. The program's
// loop: the proportional part corrects 0.02 * 3000 V/nm * 0.002 nm/V = 0.12
// of an error at once, the integral 1 * 3000 * 0.002 = 6 per second. The
// instrument's loop acts every 10 ms on its own, noisier reading: 0.03 at
// once and 3 per second.
struct Gains {
    PidRow row;
    const char* program;
    const char* instrument;
};
const Gains kGains[] = {{PidRow::Gain, "3000", "3000"},
                        {PidRow::Kp, "0.02", "0.005"},
                        {PidRow::Ki, "1", "0.5"},
                        {PidRow::Kd, "0", "0"}};

struct Span {
    double lo = 1e300, hi = -1e300, sum = 0.0;
    int n = 0;
    void add(double v) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
        sum += v;
        ++n;
    }
    double average() const { return n > 0 ? sum / n : 0.0; }
    double width() const { return hi - lo; }
    double largest() const { return std::max(std::fabs(lo), std::fabs(hi)); }
};

// Readings over one run: each single reading, and the means over 0.1 s (about
// ten readings), which is what the lock is judged on: a single reading also
// carries the measurement's own noise of a few hundredths of a picometre.
struct Readings {
    Span single;
    Span mean;
    int beyond = 0; // single readings more than 0.35 pm off
};

class LockLoop : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!QApplication::instance()) new QApplication(argc0, argv0);
    }

    static void type(QLineEdit* e, const char* text) { typeInto(e, QString::fromUtf8(text)); }

    // Runs the cycle in real time for the given seconds; every good reading
    // (vacuum, pm from ref) goes into the spans.
    static Readings run(LockRig& r, double seconds, double ref) {
        Readings s;
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        auto blockEnd = Clock::now() + std::chrono::milliseconds(100);
        double sum = 0.0;
        int count = 0;
        while (Clock::now() < end) {
            r.rig.cycle->tick();
            QApplication::processEvents();
            if (r.rig.w.peak_good) {
                const double pm = (r.rig.vacuum(r.rig.w.wavelength) - ref) * 1e3;
                s.single.add(pm);
                if (std::fabs(pm) > 0.35) ++s.beyond;
                sum += pm;
                ++count;
            }
            if (Clock::now() >= blockEnd) {
                // A block cut short by a stalled step is no 0.1 s mean.
                if (count >= 5) s.mean.add(sum / count);
                sum = 0.0;
                count = 0;
                blockEnd += std::chrono::milliseconds(100);
            }
        }
        return s;
    }

    // Runs the cycle in real time until cond holds (true) or seconds pass.
    static bool runUntil(LockRig& r, double seconds, const std::function<bool()>& cond) {
        const auto end = Clock::now() + std::chrono::duration<double>(seconds);
        while (Clock::now() < end) {
            r.rig.cycle->tick();
            QApplication::processEvents();
            if (cond()) return true;
        }
        return false;
    }

    static void print(const char* what, const Readings& s) {
        std::cout << what << ": " << s.single.n << " readings from " << s.single.lo << " to "
                  << s.single.hi << " pm, 0.1 s means from " << s.mean.lo << " to " << s.mean.hi
                  << " pm, " << s.beyond << " beyond 0.35 pm" << std::endl;
    }
};

TEST_F(LockLoop, ProgramAndInstrumentLoopsHoldADriftingLaser) {
    LockRig r(51, {"--timing", "real"});
    ASSERT_TRUE(r.ready);
    r.rig.cycle->setClock(&MeasureCycle::systemSeconds);
    r.rig.w.gotime = r.rig.w.timecount = MeasureCycle::systemSeconds();
    r.lockClock = &PID::steadySeconds;
    attachLock(*r.rig.cycle, r.rig.w, r.rig.wm);
    // The emulator's slow laser drift of 1 pm amplitude (90 s period): the
    // output's 0 to 2.5 V reach +-2.5 pm around the set wavelength, so the
    // lock can hold it from any lock point.
    ASSERT_EQ(r.rig.emu.command("emu,laserdrift,1"), "OK");
    r.rig.cycle->StartStop();
    run(r, 2.0, 0.0); // warm-up: reference queue filled, exposure settled

    // Loop off: the laser's drift shows in the reading.
    const double start = r.rig.vacuum(r.rig.w.wavelength);
    const Readings off = run(r, 30.0, start);
    print("loop off", off);
    ASSERT_GT(off.mean.n, 100);
    EXPECT_GT(off.mean.width(), 1.0);

    PidDialog d(r.rig.w, r.rig.wm, nullptr);
    for (const auto& g : kGains) {
        type(d.field(g.row, Col::Software), g.program);
        type(d.field(g.row, Col::Device), g.instrument);
    }

    // The program's loop, locked to the present reading.
    d.setButton()->click();
    const double setpoint = r.pid.setpoint;
    d.pidEnableBox()->setChecked(true);
    run(r, 2.0, setpoint); // pull-in
    const Readings soft = run(r, 30.0, setpoint);
    print("program's loop, from the setpoint", soft);
    ASSERT_GT(soft.mean.n, 100);
    EXPECT_LT(soft.mean.largest(), 0.2);
    // A lone reading upset by a stalled exchange on a loaded machine is
    // tolerated, no more than one in a thousand.
    EXPECT_LE(soft.beyond * 1000, soft.single.n);

    // The instrument's own loop, locked to its own present reading; the
    // program only watches.
    r.rig.wm.bsend("wav,vac");
    const double own = std::stod(r.rig.wm.brecv(64));
    type(d.field(PidRow::Setpoint, Col::Device), QByteArray::number(own, 'f', 6).constData());
    ASSERT_NEAR(r.devicePid().setpoint, own, 1e-6);
    d.pidorvon()->setChecked(true);
    ASSERT_FALSE(r.pid.enabled);
    ASSERT_TRUE(r.devicePid().running);
    // The program reads the lock point through its own calibration, a
    // fraction of a picometre from the instrument's: the mean of one second.
    run(r, 2.0, 0.0); // pull-in
    const Readings first = run(r, 1.0, own);
    const double lockPoint = own + first.single.average() * 1e-3;
    const Readings dev = run(r, 30.0, lockPoint);
    print("instrument's loop, from the lock point", dev);
    std::cout << "lock point read by the program: " << (lockPoint - own) * 1e3
              << " pm from the instrument's setpoint" << std::endl;
    EXPECT_LT(std::fabs(lockPoint - own) * 1e3, 1.0);
    ASSERT_GT(dev.mean.n, 100);
    EXPECT_LT(dev.mean.largest(), 0.2);
    EXPECT_LE(dev.beyond * 1000, dev.single.n);
    // The instrument's output field followed its loop.
    EXPECT_FALSE(d.field(PidRow::Output, Col::Device)->text().isEmpty());
}

// The loop's own hold, in the running cycle: while the reading is not good
// (a failed temperature sensor, the laser off) the program's loop changes
// neither its output, nor its integral, nor the instrument's analogue output,
// however long it lasts; when the reading is good again it locks again.
TEST_F(LockLoop, HoldsWhileTheReadingIsNotGood) {
    LockRig r(52, {"--timing", "real"});
    ASSERT_TRUE(r.ready);
    r.rig.cycle->setClock(&MeasureCycle::systemSeconds);
    r.rig.w.gotime = r.rig.w.timecount = MeasureCycle::systemSeconds();
    r.lockClock = &PID::steadySeconds;
    attachLock(*r.rig.cycle, r.rig.w, r.rig.wm);
    ASSERT_EQ(r.rig.emu.command("emu,laserdrift,1"), "OK");
    r.rig.cycle->StartStop();
    run(r, 2.0, 0.0);
    PidDialog d(r.rig.w, r.rig.wm, nullptr);
    for (const auto& g : kGains)
        type(d.field(g.row, Col::Software), g.program);
    d.setButton()->click();
    const double setpoint = r.pid.setpoint;
    d.pidEnableBox()->setChecked(true);
    run(r, 2.0, setpoint); // pull-in

    const struct {
        const char* make;
        const char* restore;
        ReadingReason reason;
    } faults[] = {
        {"emu,sensorfail,1", "emu,sensorfail,0", ReadingReason::sensor_fault},
        {"emu,power,0", "emu,power,0.5", ReadingReason::no_signal},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.make);
        ASSERT_EQ(r.rig.emu.command(f.make), "OK");
        ASSERT_TRUE(runUntil(r, 5.0, [&r, &f] { return readingOf(r.rig.w).reason == f.reason; }))
            << reasonToken(readingOf(r.rig.w).reason);
        const double out = r.pid.output, iterm = r.pid.ITerm;
        const std::string dac = r.rig.emu.command("emu,dac");
        // 3 s not good: nothing moves (the laser drifts on meanwhile).
        int notGood = 0;
        runUntil(r, 3.0, [&r, &notGood] {
            if (!readingOf(r.rig.w).good()) ++notGood;
            return false;
        });
        // (With the laser off the exposure runs up to its maximum: few steps.)
        EXPECT_GE(notGood, 3);
        EXPECT_EQ(readingOf(r.rig.w).reason, f.reason);
        EXPECT_EQ(r.pid.output, out);
        EXPECT_EQ(r.pid.ITerm, iterm);
        EXPECT_EQ(r.rig.emu.command("emu,dac"), dac);
        EXPECT_TRUE(d.lockStatus().contains("Lock held")) << d.lockStatus().toStdString();

        // Good again: the loop acts and holds the lock point again.
        ASSERT_EQ(r.rig.emu.command(f.restore), "OK");
        ASSERT_TRUE(runUntil(r, 3.0, [&r] { return readingOf(r.rig.w).good(); }));
        run(r, 2.0, setpoint); // pull-in
        const Readings again = run(r, 3.0, setpoint);
        print("locked again", again);
        ASSERT_GT(again.mean.n, 10);
        EXPECT_LT(again.mean.largest(), 0.3);
    }
}

} // namespace
