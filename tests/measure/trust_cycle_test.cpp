// No wrong number passed on as good: the measurement cycle on orvemu, in 1-D
// and 2-D mode, through the faults every lab meets (laser off, laser outside
// the range, line at the end of the sensor, reference laser off, a knock, a
// temperature step). After each fault has had 3 s, every reading is either not
// good with the right reason or right; in healthy conditions, and from 3 s
// after the fault is removed, at least 99 % of readings are good and right.
//
// Time is the cycle's (a virtual clock, 20 ms a step) and the emulator's
// (--timing none: its own time advances with each exchange), never the wall
// clock: the same steps run on a loaded machine.
#include "cycle_rig.h"

#include "analysis/readingstate.h"
#include "analysis/scale.h"
#include "analysis/trust.h"
#include "analysis/units.h"
#include "core/wmvreading.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

int argc0 = 1;
char arg0[] = "trust_cycle_test";
char* argv0[] = {arg0, nullptr};

constexpr double kDt = 0.02;                                   // s per step
constexpr int kStepsPer3s = static_cast<int>(3.0 / kDt + 0.5); // 150

enum class Fault {
    laser_off,
    out_of_range,
    range_end,
    reference_off,
    shift,
    temp_step,
    temp_sensor_failed,
    pressure_impossible,
    pressure_low,
    pressure_jump,
};

struct FaultCase {
    Fault fault;
    const char* name;
    // Reasons that are right for a reading that is not good.
    std::set<ReadingReason> reasons;
    double tolPm;    // a good reading is within this of the truth
    bool mustSettle; // after 3 s the readings are good again (the fault is corrected)
};

struct Tally {
    int steps = 0, good = 0, wrong = 0;
    double worstPm = 0.0;
    double sumPm = 0.0; // of the good readings' signed errors
    double meanPm() const { return good > 0 ? sumPm / good : 0.0; }
    std::map<ReadingReason, int> reasons;
    std::string firstWrong;
};

class TrustCycle : public ::testing::TestWithParam<std::tuple<bool, FaultCase>> {
protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) new QCoreApplication(argc0, argv0);
    }
};

// Runs n steps and checks each reading: good within tolPm of the truth, or
// (when `allowed` is not empty) not good for an allowed reason.
Tally watch(CycleRig& rig, int n, double tolPm, const std::set<ReadingReason>& allowed) {
    Tally t;
    const double truth = rig.emu.truth().vacnm;
    for (int i = 0; i < n; ++i) {
        rig.run(1, kDt);
        ++t.steps;
        const ReadingState s = readingOf(rig.w);
        ++t.reasons[s.reason];
        if (s.good()) {
            ++t.good;
            const double err = (rig.vacuum(rig.w.wavelength) - truth) * 1000.0;
            t.worstPm = std::max(t.worstPm, std::fabs(err));
            t.sumPm += err;
            if (std::fabs(err) > tolPm) {
                ++t.wrong;
                if (t.firstWrong.empty())
                    t.firstWrong =
                        "step " + std::to_string(i) + ": good, " + std::to_string(err) + " pm off";
            }
        } else if (!allowed.count(s.reason)) {
            ++t.wrong;
            if (t.firstWrong.empty())
                t.firstWrong =
                    "step " + std::to_string(i) + ": not good for " + reasonToken(s.reason);
        }
    }
    return t;
}

std::string describe(const Tally& t) {
    std::ostringstream o;
    o << t.good << "/" << t.steps << " good, worst good " << t.worstPm << " pm, mean " << t.meanPm()
      << " pm, reasons:";
    for (const auto& [r, n] : t.reasons)
        o << " " << (r == ReadingReason::good ? "good" : reasonToken(r)) << "=" << n;
    if (!t.firstWrong.empty()) o << "; first wrong: " << t.firstWrong;
    return o.str();
}

void expectHealthy(const Tally& t, const std::string& when) {
    EXPECT_EQ(t.wrong, 0) << when << ": " << describe(t);
    EXPECT_GE(t.good, 0.99 * t.steps) << when << ": " << describe(t);
}

TEST_P(TrustCycle, NotGoodWithTheRightReasonOrRight) {
    const bool twoD = std::get<0>(GetParam());
    const FaultCase c = std::get<1>(GetParam());
    CycleRig rig(twoD ? 71 : 72);
    ASSERT_TRUE(rig.ready);
    rig.w.Fit2d = twoD;
    const std::string mode = twoD ? "2-D" : "1-D";

    // Healthy: warm-up, then 3 s of readings.
    rig.run(50, kDt);
    expectHealthy(watch(rig, kStepsPer3s, 1.0, {}), mode + " healthy");

    std::string on, off;
    switch (c.fault) {
    case Fault::laser_off:
        on = "emu,power,0";
        off = "emu,power,0.5";
        break;
    case Fault::out_of_range:
        on = "emu,wavelength,800";
        off = "emu,wavelength,780.241209";
        break;
    case Fault::range_end: {
        // 8 pm inside the low end of the range (the scale's last column).
        const double raw = std::min(rig.w.minlambda, rig.w.maxlambda) + 0.008;
        on = "emu,wavelength," + std::to_string(rig.vacuum(raw));
        off = "emu,wavelength,780.241209";
        break;
    }
    case Fault::reference_off:
        on = "emu,refpower,0";
        off = "emu,refpower,0.3";
        break;
    case Fault::shift:
        on = "emu,shift,1";
        off = "emu,shift,0";
        break;
    case Fault::temp_step:
        on = "emu,temp,23";
        off = "emu,temp,22";
        break;
    case Fault::temp_sensor_failed: // the sensor answers -300 °C
        on = "emu,sensorfail,1";
        off = "emu,sensorfail,0";
        break;
    case Fault::pressure_impossible:
        on = "emu,pressure,5000";
        off = "emu,pressure,1000";
        break;
    case Fault::pressure_low:
        on = "emu,pressure,1";
        off = "emu,pressure,1000";
        break;
    case Fault::pressure_jump: // a real one: confirmed, then used
        on = "emu,pressure,1030";
        off = "emu,pressure,1000";
        break;
    }
    ASSERT_EQ(rig.emu.command(on), "OK");
    // The first 3 s after the fault may settle; after a knock or a
    // temperature step the readings are already held back or right (the line's
    // jump has the reference and temperature read again at once).
    if (c.mustSettle) {
        const Tally first = watch(rig, kStepsPer3s, 1.0, c.reasons);
        std::printf("%s %s, first 3 s: %s\n", mode.c_str(), c.name, describe(first).c_str());
        EXPECT_EQ(first.wrong, 0) << mode << " " << c.name << ", first 3 s: " << describe(first);
    } else {
        rig.run(kStepsPer3s, kDt);
    }
    // Then every reading is not good with the right reason, or right.
    const int faultSteps = c.fault == Fault::reference_off ? 5 * kStepsPer3s : kStepsPer3s;
    // After a knock or a step, settled: no offset left (the mean), and each
    // reading within the tolerance; a single 1-D reading scatters 0.1 pm rms
    // (0.3 pm now and then), so it is held to 0.5 pm there.
    const double tol = twoD || c.tolPm >= 1.0 ? c.tolPm : 0.5;
    const Tally during = watch(rig, faultSteps, tol, c.reasons);
    if (c.mustSettle) {
        EXPECT_LE(std::fabs(during.meanPm()), 0.1)
            << mode << " " << c.name << ": offset left, " << describe(during);
    }
    std::printf("%s %s, from 3 s: %s\n", mode.c_str(), c.name, describe(during).c_str());
    EXPECT_EQ(during.wrong, 0) << mode << " " << c.name << ": " << describe(during);
    if (c.mustSettle) {
        EXPECT_GE(during.good, 0.99 * during.steps)
            << mode << " " << c.name << " settles within 3 s: " << describe(during);
    }
    if (c.fault == Fault::temp_sensor_failed || c.fault == Fault::pressure_impossible ||
        c.fault == Fault::pressure_low) {
        // The sensor's fault is the reason, naming it; its last plausible
        // value does not stand in for it.
        EXPECT_EQ(readingOf(rig.w).reason, ReadingReason::sensor_fault) << describe(during);
        const Reading r = makeReading(rig.w);
        EXPECT_EQ(r.temperatureFault, c.fault == Fault::temp_sensor_failed);
        EXPECT_EQ(r.pressureFault, c.fault != Fault::temp_sensor_failed);
    }
    if (c.fault == Fault::reference_off) {
        // Lost for longer than the reference's averaging time: not corrected
        // with noise, not good.
        EXPECT_EQ(readingOf(rig.w).reason, ReadingReason::reference_lost) << describe(during);
    }

    ASSERT_EQ(rig.emu.command(off), "OK");
    rig.run(kStepsPer3s, kDt);
    const Tally after = watch(rig, kStepsPer3s, 1.0, {});
    std::printf("%s 3 s after %s removed: %s\n", mode.c_str(), c.name, describe(after).c_str());
    expectHealthy(after, mode + " after " + c.name);
}

const FaultCase kCases[] = {
    {Fault::laser_off, "laser off", {ReadingReason::no_signal}, 1.0, false},
    // Nothing of the line reaches the sensor: no signal, or out of range.
    {Fault::out_of_range,
     "laser at 800 nm",
     {ReadingReason::out_of_range, ReadingReason::no_signal},
     1.0,
     false},
    {Fault::range_end,
     "line 8 pm inside the range's low end",
     {ReadingReason::out_of_range},
     1.0,
     false},
    {Fault::reference_off, "reference laser off", {ReadingReason::reference_lost}, 1.0, false},
    {Fault::shift, "a 1-column shift", {ReadingReason::settling}, 0.3, true},
    {Fault::temp_step, "a 1 K step", {ReadingReason::settling}, 0.3, true},
    {Fault::temp_sensor_failed,
     "failed temperature sensor",
     {ReadingReason::sensor_fault},
     1.0,
     false},
    {Fault::pressure_impossible, "pressure 5000 hPa", {ReadingReason::sensor_fault}, 1.0, false},
    {Fault::pressure_low, "pressure 1 hPa", {ReadingReason::sensor_fault}, 1.0, false},
    {Fault::pressure_jump, "pressure +30 hPa", {ReadingReason::settling}, 0.3, true},
};

std::string caseName(const ::testing::TestParamInfo<std::tuple<bool, FaultCase>>& info) {
    static const char* const names[] = {
        "laser_off", "out_of_range",       "range_end",           "reference_off", "shift",
        "temp_step", "temp_sensor_failed", "pressure_impossible", "pressure_low",  "pressure_jump"};
    return std::string(std::get<0>(info.param) ? "twoD_" : "oneD_") +
           names[static_cast<int>(std::get<1>(info.param).fault)];
}

// Two jumps of the line within the forced-check interval: the first (the
// laser's own, 1 pm) has the reference and the temperature read again at
// once; the second (a knock: line and reference shift half a column) comes
// before another check may run and is held back as settling (corrected by
// nothing it has seen, it would be 4 pm off), until the check has read the
// reference and the temperature again: then good and right.
TEST(TrustCycleJumps, TwoJumpsWithinTheCheckIntervalSettleThenGood) {
    if (!QCoreApplication::instance()) new QCoreApplication(argc0, argv0);
    for (const bool twoD : {true, false}) {
        SCOPED_TRACE(twoD ? "2-D" : "1-D");
        CycleRig rig(twoD ? 73 : 74);
        ASSERT_TRUE(rig.ready);
        rig.w.Fit2d = twoD;
        rig.run(50, kDt);
        rig.run(50, kDt);
        ASSERT_TRUE(readingOf(rig.w).good());
        // Steps 2 ms apart, well inside the 10 ms between forced checks.
        constexpr double kFast = 0.002;
        ASSERT_EQ(rig.emu.command("emu,wavelength,780.242209"), "OK");
        rig.run(1, kFast); // first jump: checked at once
        EXPECT_TRUE(readingOf(rig.w).good()) << reasonToken(readingOf(rig.w).reason);
        ASSERT_EQ(rig.emu.command("emu,shift,0.5"), "OK");
        rig.run(1, kFast); // second jump: no check may run yet
        const double second = rig.t;
        EXPECT_EQ(readingOf(rig.w).reason, ReadingReason::settling)
            << reasonToken(readingOf(rig.w).reason);
        int settling = 1, steps = 0;
        while (readingOf(rig.w).reason == ReadingReason::settling && steps < 50) {
            rig.run(1, kFast);
            ++steps;
            if (readingOf(rig.w).reason == ReadingReason::settling) ++settling;
        }
        ASSERT_TRUE(readingOf(rig.w).good()) << reasonToken(readingOf(rig.w).reason);
        // Good once the temperature and the reference were read after the
        // second jump (within the check interval and a step).
        EXPECT_GE(rig.w.timelasttemp, second);
        EXPECT_GE(rig.w.ref_time, second);
        EXPECT_LE(rig.t - second, 0.02);
        EXPECT_LT(std::fabs(rig.errorPm()), 0.3) << rig.errorPm() << " pm";
        std::printf("%s: %d readings settling after the second jump, good after %.3f s, %.3f "
                    "pm off\n",
                    twoD ? "2-D" : "1-D", settling, rig.t - second, rig.errorPm());
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, TrustCycle,
                         ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(kCases)),
                         caseName);

} // namespace
