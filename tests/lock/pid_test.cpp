#include "lock/pid.h"

#include <gtest/gtest.h>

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
    pid.update(779.999); // first step sees the full error as a step: 0.5 * 0.1 / 2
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
