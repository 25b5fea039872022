// The instrument's temperature and pressure: which reads may be used, which
// wait for confirmation and which make the sensor faulty.
#include "analysis/trust_sensors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using V = trust::SensorCheck::Verdict;
using E = trust::SensorCheck::Event;

struct Case {
    const char* name;
    const trust::SensorRule* rule;
    std::vector<double> reads;
    std::vector<V> verdicts; // one per read
    double inUse;            // the value in use after the last read (NaN: none)
    bool faulty;             // after the last read
};

class SensorReads : public ::testing::TestWithParam<Case> {};

TEST_P(SensorReads, VerdictPerRead) {
    const Case& c = GetParam();
    ASSERT_EQ(c.reads.size(), c.verdicts.size()) << c.name;
    trust::SensorCheck check(*c.rule);
    for (std::size_t i = 0; i < c.reads.size(); ++i)
        EXPECT_EQ(check.offer(c.reads[i]), c.verdicts[i]) << c.name << ", read " << i;
    if (std::isnan(c.inUse))
        EXPECT_FALSE(check.value()) << c.name;
    else
        EXPECT_EQ(check.value(), c.inUse) << c.name;
    EXPECT_EQ(check.faulty(), c.faulty) << c.name;
    EXPECT_EQ(check.readAgain(), c.faulty || check.pending()) << c.name;
}

const trust::SensorRule* const T = &trust::kTemperatureRule;
const trust::SensorRule* const P = &trust::kPressureRule;
const double kNaN = std::nan("");

INSTANTIATE_TEST_SUITE_P(
    Table, SensorReads,
    ::testing::Values(
        // Healthy: the averaged temperature wandering 13 K/h, read once a
        // second (0.004 K between reads), with its scatter.
        Case{"temperature wandering",
             T,
             {22.000, 22.004, 22.011, 22.013, 22.020},
             {V::use, V::use, V::use, V::use, V::use},
             22.020,
             false},
        Case{"pressure wandering",
             P,
             {1000.00, 1000.02, 999.98, 1000.31},
             {V::use, V::use, V::use, V::use},
             1000.31,
             false},
        // A failed sensor (-300 °C, the instrument's mark below -273): never
        // used, and the last plausible value does not stand in for it.
        Case{"failed temperature sensor",
             T,
             {22.0, -300.0, -300.0},
             {V::use, V::fault, V::fault},
             22.0,
             true},
        Case{"temperature not a number", T, {22.0, kNaN}, {V::use, V::fault}, 22.0, true},
        Case{"temperature of a probe at the end of its scale",
             T,
             {22.0, 125.0},
             {V::use, V::fault},
             22.0,
             true},
        Case{"temperature just inside the bounds",
             T,
             {59.9, 60.0, -20.0, -20.0, -20.0},
             {V::use, V::use, V::hold, V::hold, V::use},
             -20.0,
             false},
        // The old "air at 1 hPa" and an impossible 5000 hPa.
        Case{"pressure of 1 hPa", P, {1000.0, 1.0}, {V::use, V::fault}, 1000.0, true},
        Case{"pressure of 5000 hPa", P, {1000.0, 5000.0}, {V::use, V::fault}, 1000.0, true},
        Case{"pressure faulty from the first read", P, {0.0}, {V::fault}, kNaN, true},
        // A real jump (30 hPa, a 1 K step): read again, adopted when the next
        // reads agree, held meanwhile.
        Case{"pressure jump confirmed",
             P,
             {1000.0, 1030.0, 1030.02, 1029.98},
             {V::use, V::hold, V::hold, V::use},
             1029.98,
             false},
        Case{"temperature step confirmed",
             T,
             {22.0, 23.0, 23.003, 23.001},
             {V::use, V::hold, V::hold, V::use},
             23.001,
             false},
        Case{"a change just under the jump", P, {1000.0, 1001.9}, {V::use, V::use}, 1001.9, false},
        // The reads after a jump say something else: a fault.
        Case{"jump not confirmed",
             P,
             {1000.0, 1030.0, 1050.0},
             {V::use, V::hold, V::fault},
             1000.0,
             true},
        Case{"jump then back", T, {22.0, 25.0, 22.0}, {V::use, V::hold, V::fault}, 22.0, true},
        // Plausible again: used after as many agreeing reads as a jump.
        Case{"failed sensor recovers",
             T,
             {22.0, -300.0, 22.1, 22.1, 22.1},
             {V::use, V::fault, V::fault, V::fault, V::use},
             22.1,
             false},
        Case{"recovery needs agreeing reads",
             P,
             {1000.0, 1.0, 1000.0, 1010.0, 1010.1, 1010.0},
             {V::use, V::fault, V::fault, V::fault, V::fault, V::use},
             1010.0,
             false},
        Case{"recovery interrupted",
             T,
             {22.0, -300.0, 22.0, 22.0, -300.0, 22.0},
             {V::use, V::fault, V::fault, V::fault, V::fault, V::fault},
             22.0,
             true}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

// Each fault is said once: the read that began it (and the one before it
// when the two disagree), then once when it ends.
TEST(SensorCheck, EventsForTheLog) {
    trust::SensorCheck c(trust::kTemperatureRule);
    c.offer(22.0);
    EXPECT_EQ(c.event(), E::none);
    c.offer(-300.0);
    EXPECT_EQ(c.event(), E::fault_began);
    EXPECT_EQ(c.faultValue(), -300.0);
    EXPECT_FALSE(c.faultOther());
    c.offer(-250.0);
    EXPECT_EQ(c.event(), E::none);
    EXPECT_EQ(c.faultValue(), -300.0); // the first read of the fault stays
    for (int i = 0; i < trust::kSensorConfirmReads - 1; ++i) {
        c.offer(22.5);
        EXPECT_EQ(c.event(), E::none);
    }
    c.offer(22.5);
    EXPECT_EQ(c.event(), E::fault_ended);

    trust::SensorCheck p(trust::kPressureRule);
    p.offer(1000.0);
    p.offer(1030.0);
    p.offer(1060.0);
    EXPECT_EQ(p.event(), E::fault_began);
    EXPECT_EQ(p.faultValue(), 1060.0);
    EXPECT_EQ(p.faultOther(), 1030.0);
}

// The healthy scene never trips the rules: the temperature wandering at
// 13 K/h and the pressure at the emulator's default (0.3 hPa over ten
// minutes), with their noise, read at the cycle's rates for two hours.
TEST(SensorCheck, NoFalseAlarmInHealthyConditions) {
    trust::SensorCheck t(trust::kTemperatureRule);
    trust::SensorCheck p(trust::kPressureRule);
    const double kTwoPi = 6.283185307179586;
    int notUsed = 0;
    for (int i = 0; i < 2 * 3600 * 2; ++i) {
        const double s = 0.5 * i;
        // Amplitude and period give at most 13 K/h: 2.5 K x 2 pi / 4350 s.
        const double temp = 22.0 + 2.5 * std::sin(kTwoPi * s / 4350.0) + 0.01 * std::sin(7.1 * i);
        const double press = 1000.0 + 0.3 * std::sin(kTwoPi * s / 600.0) + 0.02 * std::cos(5.3 * i);
        if (i % 2 == 0 && t.offer(temp) != V::use) ++notUsed;
        if (p.offer(press) != V::use) ++notUsed;
    }
    EXPECT_EQ(notUsed, 0);
}

} // namespace
