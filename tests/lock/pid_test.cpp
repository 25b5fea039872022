#include "lock/pid.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace {

// A clock the test moves by hand.
struct FakeClock {
    double now = 1000.0;
    PID::Clock fn() {
        return [this]() { return now; };
    }
};

TEST(PID, DefaultsAndConstruction) {
    FakeClock clk;
    PID pid(0.2, 0.0, 0.0, 0.0, 1.25, 2.5, 100.0, clk.fn());
    EXPECT_EQ(pid.output, 1.25);
    EXPECT_EQ(pid.last_time, 1000.0);
    EXPECT_EQ(pid.current_time, 1000.0);
    EXPECT_FALSE(pid.enabled);
    EXPECT_EQ(pid.sample_time, 0.0);
    EXPECT_EQ(pid.setpoint, 0.0);
    EXPECT_EQ(pid.interval, 0.0);
    const PID def;
    EXPECT_EQ(def.kp, 0.2);
    EXPECT_EQ(def.gain, 100.0);
    EXPECT_EQ(def.vmax, 2.5);
    EXPECT_EQ(def.output, 1.25);
}

TEST(PID, ProportionalStep) {
    FakeClock clk;
    PID pid(0.2, 0.0, 0.0, 0.0, 1.25, 2.5, 100.0, clk.fn());
    pid.setpoint = 780.0;
    clk.now += 0.1;
    pid.update(780.001);
    EXPECT_NEAR(pid.last_error, -0.1, 1e-9);
    EXPECT_NEAR(pid.PTerm, -0.02, 1e-10);
    EXPECT_NEAR(pid.output, 1.23, 1e-10);
    EXPECT_EQ(pid.last_time, clk.now);
}

TEST(PID, CallsWithinSampleTimeChangeNothing) {
    FakeClock clk;
    PID pid(0.2, 1.0, 0.1, 0.0, 1.25, 2.5, 100.0, clk.fn());
    pid.setSampleTime(0.01);
    pid.setpoint = 780.0;
    clk.now += 0.02;
    pid.update(780.001);
    const PID before = pid;
    clk.now += 0.005;
    pid.update(779.99);
    EXPECT_EQ(pid.last_error, before.last_error);
    EXPECT_EQ(pid.output, before.output);
    EXPECT_EQ(pid.PTerm, before.PTerm);
    EXPECT_EQ(pid.ITerm, before.ITerm);
    EXPECT_EQ(pid.DTerm, before.DTerm);
    EXPECT_EQ(pid.last_time, before.last_time);
    EXPECT_EQ(pid.current_time, clk.now);
}

TEST(PID, IntegralAntiWindup) {
    struct Case {
        double vmin, vzero, vmax, measurement, itermLimit, outLimit;
    } cases[] = {
        {0.0, 1.25, 2.5, 779.9, 1.25, 2.5},  // error +10 pushes up
        {0.0, 1.25, 2.5, 780.1, -1.25, 0.0}, // error -10 pushes down
        {-1.0, 0.5, 2.0, 779.9, 1.5, 2.0},
    };
    for (const Case& c : cases) {
        FakeClock clk;
        PID pid(0.0, 5.0, 0.0, c.vmin, c.vzero, c.vmax, 100.0, clk.fn());
        pid.setpoint = 780.0;
        for (int k = 0; k < 100; ++k) {
            clk.now += 1.0;
            pid.update(c.measurement);
            EXPECT_GE(pid.ITerm, c.vmin - c.vzero);
            EXPECT_LE(pid.ITerm, c.vmax - c.vzero);
        }
        EXPECT_DOUBLE_EQ(pid.ITerm, c.itermLimit);
        EXPECT_DOUBLE_EQ(pid.output, c.outLimit);
    }
}

TEST(PID, LeavesTheLimitAtOnceWhenTheErrorTurns) {
    FakeClock clk;
    PID pid(0.2, 5.0, 0.0, 0.0, 1.25, 2.5, 100.0, clk.fn());
    pid.setpoint = 780.0;
    for (int k = 0; k < 50; ++k) {
        clk.now += 1.0;
        pid.update(779.9);
    }
    EXPECT_DOUBLE_EQ(pid.output, 2.5);
    clk.now += 0.001;
    pid.update(780.05); // error -5
    EXPECT_LT(pid.output, 2.5);
    EXPECT_NEAR(pid.output, -1.0 + (1.25 - 0.025) + 1.25, 1e-9);
}

TEST(PID, ZeroTimeStepIsEvaluatedWithoutDerivativeOrIntegral) {
    FakeClock clk;
    PID pid(0.2, 3.0, 0.5, 0.0, 1.25, 2.5, 100.0, clk.fn());
    pid.setpoint = 780.0;
    clk.now += 0.1;
    pid.update(780.001);
    const double iterm = pid.ITerm;
    pid.update(779.998); // same clock reading: dt = 0
    EXPECT_EQ(pid.DTerm, 0.0);
    EXPECT_EQ(pid.ITerm, iterm);
    EXPECT_NEAR(pid.last_error, 0.2, 1e-9);
    EXPECT_NEAR(pid.output, 0.2 * 0.2 + iterm + 1.25, 1e-12);
}

TEST(PID, DerivativeAndClear) {
    FakeClock clk;
    PID pid(0.0, 0.0, 0.5, 0.0, 1.25, 2.5, 100.0, clk.fn());
    pid.setpoint = 780.0;
    clk.now += 2.0;
    pid.update(779.999); // the first step has no interval yet: no derivative
    EXPECT_EQ(pid.DTerm, 0.0);
    clk.now += 2.0;
    pid.update(779.998); // error 0.1 -> 0.2 in 2 s: 0.5 * 0.1 / 2
    EXPECT_NEAR(pid.DTerm, 0.025, 1e-9);
    pid.vzero = 1.0;
    pid.clear();
    EXPECT_EQ(pid.output, 1.0);
    EXPECT_EQ(pid.PTerm, 0.0);
    EXPECT_EQ(pid.ITerm, 0.0);
    EXPECT_EQ(pid.DTerm, 0.0);
    EXPECT_EQ(pid.last_error, 0.0);
    EXPECT_EQ(pid.last_time, clk.now);
}

// Steps of 0.1 s with error +0.1 (ki 1: the integral grows by 0.01 V a step),
// then a gap of not-good readings (hold) or of no steps at all (a stalled or
// stopped cycle): nothing moves during it, and the step after it integrates
// one interval, not the gap.
TEST(PID, NoIntegralAcrossAGap) {
    struct Case {
        const char* what;
        bool held;  // the cycle reported not-good steps during the gap
        double gap; // s
    } cases[] = {
        {"not-good readings for 60 s", true, 60.0},
        {"not-good readings for 0.3 s", true, 0.3},
        {"no steps for 60 s (stopped cycle)", false, 60.0},
    };
    for (const Case& c : cases) {
        FakeClock clk;
        PID pid(0.2, 1.0, 0.0, 0.0, 1.25, 2.5, 100.0, clk.fn());
        pid.setpoint = 780.0;
        for (int k = 0; k < 5; ++k) {
            clk.now += 0.1;
            pid.update(779.999);
        }
        EXPECT_NEAR(pid.interval, 0.1, 1e-9) << c.what;
        const double iterm = pid.ITerm, out = pid.output;
        EXPECT_NEAR(iterm, 4 * 0.01, 1e-9) << c.what; // the first step had no interval
        const int heldSteps = c.held ? static_cast<int>(c.gap / 0.1) : 0;
        for (int k = 0; k < heldSteps; ++k) {
            clk.now += 0.1;
            pid.hold();
            EXPECT_EQ(pid.ITerm, iterm) << c.what;
            EXPECT_EQ(pid.output, out) << c.what;
        }
        if (!c.held) clk.now += c.gap;
        clk.now += 0.1;
        pid.update(779.999);
        EXPECT_NEAR(pid.ITerm, iterm + 0.01, 1e-9) << c.what;
        EXPECT_NEAR(pid.output, 1.25 + 0.02 + iterm + 0.01, 1e-9) << c.what;
        EXPECT_EQ(pid.last_time, clk.now) << c.what;
    }
}

// Enabling (clear) after a long pause is a gap too: no kick from the pause.
TEST(PID, StepAfterClearIsOneInterval) {
    FakeClock clk;
    PID pid(0.0, 1.0, 0.0, 0.0, 1.25, 2.5, 100.0, clk.fn());
    pid.setpoint = 780.0;
    clk.now += 3600.0; // an hour since construction: no interval known yet
    pid.update(779.999);
    EXPECT_EQ(pid.ITerm, 0.0);
    clk.now += 0.2;
    pid.update(779.999);
    EXPECT_NEAR(pid.ITerm, 0.02, 1e-12);
    pid.clear();
    clk.now += 3600.0;
    pid.update(779.999);
    EXPECT_NEAR(pid.ITerm, 0.02, 1e-12); // one interval of 0.2 s, not the hour
}

// A lasting change to a slower rate (0.1 s to 2 s a step) is learnt within a
// few steps instead of being read as gaps for ever.
TEST(PID, ALastingSlowerRateIsLearnt) {
    FakeClock clk;
    PID pid(0.0, 1.0, 0.0, 0.0, 1.25, 2.5, 100.0, clk.fn());
    pid.setpoint = 780.0;
    for (int k = 0; k < 3; ++k) {
        clk.now += 0.1;
        pid.update(779.9999);
    }
    int steps = 0;
    while (pid.interval != 2.0 && steps < 20) {
        clk.now += 2.0;
        pid.update(779.9999);
        ++steps;
    }
    EXPECT_EQ(pid.interval, 2.0);
    EXPECT_LE(steps, 6);
    const double iterm = pid.ITerm;
    clk.now += 2.0;
    pid.update(779.9999);
    EXPECT_NEAR(pid.ITerm - iterm, 0.01 * 2.0, 1e-9);
}

// The loop's own clock is monotonic (steady_clock), not the wall clock, so a
// step of the system time neither kicks the integral nor freezes the loop.
TEST(PID, DefaultClockIsMonotonic) {
    using namespace std::chrono;
    const double steady = duration<double>(steady_clock::now().time_since_epoch()).count();
    const double wall = duration<double>(system_clock::now().time_since_epoch()).count();
    const PID pid;
    EXPECT_NEAR(pid.last_time, steady, 5.0);
    // The two clocks count from different origins (boot and 1970).
    ASSERT_GT(std::fabs(wall - steady), 3600.0);
    EXPECT_GT(std::fabs(pid.last_time - wall), 3600.0);
}

// A clock that goes back (an injected one; the default cannot) is stepped
// over as a gap: the loop does not freeze until the clock has caught up.
TEST(PID, ClockGoingBackDoesNotFreezeTheLoop) {
    FakeClock clk;
    PID pid(0.2, 1.0, 0.0, 0.0, 1.25, 2.5, 100.0, clk.fn());
    pid.setSampleTime(0.001);
    pid.setpoint = 780.0;
    for (int k = 0; k < 3; ++k) {
        clk.now += 0.1;
        pid.update(779.999);
    }
    const double iterm = pid.ITerm;
    clk.now -= 3600.0;
    pid.update(779.998); // error 0.2
    EXPECT_NEAR(pid.ITerm, iterm + 0.2 * 0.1, 1e-9);
    EXPECT_NEAR(pid.PTerm, 0.04, 1e-9);
    clk.now += 0.1;
    pid.update(779.998);
    EXPECT_NEAR(pid.ITerm, iterm + 2 * 0.2 * 0.1, 1e-9);
}

TEST(PID, CopyCarriesParameters) {
    FakeClock clk;
    PID pid(0.3, 0.1, 0.0, 0.0, 1.0, 2.0, 50.0, clk.fn());
    pid.setpoint = 780.5;
    PID mirror;
    mirror = pid;
    EXPECT_EQ(mirror.kp, 0.3);
    EXPECT_EQ(mirror.setpoint, 780.5);
    EXPECT_EQ(mirror.gain, 50.0);
    EXPECT_FALSE(mirror.enabled);
}

} // namespace
