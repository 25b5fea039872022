// The trust decision: which measurement may be passed on as good, and why not.
#include "analysis/trust.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using R = ReadingReason;
using trust::RefState;

// A healthy 2-D measurement in the middle of the sensor: a line 600 sigmas
// high, 1.5 columns wide, read at 780.24 nm with a good reference.
trust::LineEvidence healthy() {
    trust::LineEvidence e;
    e.rowPeak = 170.0 + 1800.0;
    e.rowPeakCol = 1200.0;
    e.rowMedian = 170.0;
    e.noise = 3.0;
    e.fitted = true;
    e.height = 1800.0;
    e.width = 1.52;
    e.centre = 1200.3;
    e.wavelength = 780.24;
    return e;
}

const trust::Limits kLimits{24.0, 2567.0, 770.0, 792.0};

struct Case {
    std::string name;
    void (*change)(trust::LineEvidence&, trust::Corrections&);
    R expected;
};

class Judge : public ::testing::TestWithParam<Case> {};

TEST_P(Judge, GivesTheReason) {
    const Case& c = GetParam();
    trust::LineEvidence e = healthy();
    trust::Corrections k{RefState::good, false};
    c.change(e, k);
    EXPECT_EQ(trust::judge(e, kLimits, k), c.expected) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, Judge,
    ::testing::Values(
        Case{"healthy", [](auto&, auto&) {}, R::good},
        Case{"without reference correction",
             [](auto&, auto& k) { k.reference = RefState::not_used; }, R::good},
        Case{"clipped line", [](auto& e, auto&) { e.saturated = true; }, R::saturated},
        // Saturation wins over everything else that may be wrong with it.
        Case{"clipped and reference lost",
             [](auto& e, auto& k) {
                 e.saturated = true;
                 k.reference = RefState::lost;
             },
             R::saturated},
        // Laser off: the brightest pixel 4 sigmas above the median, some fit
        // or other found something.
        Case{"laser off",
             [](auto& e, auto&) {
                 e.rowPeak = 170.0 + 12.0;
                 e.height = 10.0;
             },
             R::no_signal},
        Case{"just below the line threshold", [](auto& e, auto&) { e.rowPeak = 170.0 + 29.9; },
             R::no_signal},
        Case{"a line, no fit", [](auto& e, auto&) { e.fitted = false; }, R::low_signal},
        Case{"a line too weak to trust",
             [](auto& e, auto&) {
                 e.rowPeak = 170.0 + 50.0;
                 e.height = 50.0;
             },
             R::low_signal},
        // 60 sigmas: enough for the spot fit's 400 pixels, not for the row's 40.
        Case{"line fit at 60 sigmas",
             [](auto& e, auto&) {
                 e.rowPeak = 170.0 + 180.0;
                 e.height = 180.0;
             },
             R::low_signal},
        Case{"spot fit at 60 sigmas",
             [](auto& e, auto&) {
                 e.rowPeak = 170.0 + 180.0;
                 e.height = 180.0;
                 e.spotFit = true;
             },
             R::good},
        Case{"fit to a noise spike", [](auto& e, auto&) { e.width = 0.3; }, R::low_signal},
        Case{"fit to the pedestal", [](auto& e, auto&) { e.width = 40.0; }, R::low_signal},
        Case{"negative width of a good line", [](auto& e, auto&) { e.width = -1.5; }, R::good},
        // The line sits at the end of the sensor: the fit made something of
        // the rest of the row, well inside, and must not be believed.
        Case{"line at the sensor's end, fit elsewhere",
             [](auto& e, auto&) { e.rowPeakCol = 2585.0; }, R::out_of_range},
        Case{"centre in the last columns",
             [](auto& e, auto&) {
                 e.rowPeakCol = 2567.0;
                 e.centre = 2567.4;
             },
             R::out_of_range},
        Case{"centre on the first usable column",
             [](auto& e, auto&) {
                 e.rowPeakCol = 24.0;
                 e.centre = 24.0;
             },
             R::good},
        Case{"reading beyond the range", [](auto& e, auto&) { e.wavelength = 792.5; },
             R::out_of_range},
        Case{"reading not a number", [](auto& e, auto&) { e.wavelength = std::nan(""); },
             R::out_of_range},
        Case{"reference lost", [](auto&, auto& k) { k.reference = RefState::lost; },
             R::reference_lost},
        Case{"reference jump being confirmed",
             [](auto&, auto& k) { k.reference = RefState::settling; }, R::settling},
        Case{"sudden change being checked", [](auto&, auto& k) { k.settling = true; }, R::settling},
        Case{"a sensor faulty", [](auto&, auto& k) { k.sensorFault = true; }, R::sensor_fault},
        // The conversion is wrong whatever the reference does.
        Case{"a sensor faulty and reference lost",
             [](auto&, auto& k) {
                 k.sensorFault = true;
                 k.reference = RefState::lost;
             },
             R::sensor_fault},
        Case{"a sensor faulty while settling",
             [](auto&, auto& k) {
                 k.sensorFault = true;
                 k.settling = true;
             },
             R::sensor_fault},
        Case{"laser off and a sensor faulty",
             [](auto& e, auto& k) {
                 e.rowPeak = 175.0;
                 k.sensorFault = true;
             },
             R::no_signal},
        // No line at all says so, whatever the corrections do.
        Case{"laser off and reference lost",
             [](auto& e, auto& k) {
                 e.rowPeak = 175.0;
                 k.reference = RefState::lost;
             },
             R::no_signal}),
    [](const auto& info) {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST(RowStats, NoiseFromThePixelsAwayFromTheLine) {
    std::mt19937 gen(3);
    std::normal_distribution<double> n(170.0, 3.0);
    std::vector<double> y(2592);
    for (double& v : y)
        v = n(gen);
    // A bright line and its broad pedestal must not enter the noise.
    for (int i = 0; i < 2592; ++i) {
        const double d = i - 900.3;
        y[static_cast<std::size_t>(i)] +=
            2000.0 * std::exp(-d * d / 4.5) + 8.0 * std::exp(-d * d / 7200.0);
    }
    std::vector<double> scratch;
    const trust::RowStats s = trust::rowStats(y.data(), y.size(), scratch);
    EXPECT_EQ(s.peakIndex, 900);
    EXPECT_NEAR(s.median, 170.0, 0.5);
    EXPECT_NEAR(s.noise, 3.0, 0.3);
    // The scratch buffer is reused: a second row needs no new memory.
    const auto cap = scratch.capacity();
    trust::rowStats(y.data(), y.size(), scratch);
    EXPECT_EQ(scratch.capacity(), cap);
}

TEST(RowStats, PureNoiseStaysBelowTheLineThreshold) {
    std::vector<double> scratch;
    for (unsigned seed = 1; seed <= 50; ++seed) {
        std::mt19937 gen(seed);
        std::normal_distribution<double> n(170.0, 3.0);
        std::vector<double> y(2592);
        for (double& v : y)
            v = std::round(n(gen));
        const trust::RowStats s = trust::rowStats(y.data(), y.size(), scratch);
        EXPECT_LT(s.peak - s.median, trust::kNoSignalSnr * s.noise) << "seed " << seed;
    }
}

// A row without any spread (a flat dark level, every pixel the same count)
// has no noise to measure: the floor stands in for it. A well-shaped line
// 3 counts above such a row is no line, whatever the fit makes of it.
TEST(NoiseFloor, ALineThreeCountsAboveAFlatRowIsNoSignal) {
    std::vector<double> y(2592, 170.0);
    for (int i = 1195; i <= 1205; ++i) {
        const double d = (i - 1200.0) / 1.5;
        y[static_cast<std::size_t>(i)] += std::round(3.0 * std::exp(-0.5 * d * d));
    }
    std::vector<double> scratch;
    const trust::RowStats s = trust::rowStats(y.data(), y.size(), scratch);
    EXPECT_EQ(s.noise, trust::kNoiseFloor);
    EXPECT_EQ(s.peak - s.median, 3.0);
    trust::LineEvidence e = healthy();
    e.rowPeak = s.peak;
    e.rowPeakCol = 1200.0;
    e.rowMedian = s.median;
    e.height = 3.0;
    e.width = 1.5;
    e.centre = 1200.0;
    for (const double noise : {s.noise, 0.0, 1e-9}) { // as measured, and without the floor
        e.noise = noise;
        for (const bool spot : {false, true}) {
            e.spotFit = spot;
            EXPECT_EQ(trust::judge(e, kLimits, trust::Corrections{RefState::good, false}),
                      R::no_signal)
                << "noise " << noise << (spot ? ", spot fit" : ", line fit");
        }
    }
}

TEST(ReferenceFit, HeightOverNoiseAndNearWhereItWas) {
    EXPECT_TRUE(trust::referenceFitGood(1500.0, 3.0, 1650.4, 1650.3));
    EXPECT_TRUE(trust::referenceFitGood(1500.0, 3.0, 1651.3, 1650.3));  // a knock
    EXPECT_FALSE(trust::referenceFitGood(30.0, 3.0, 1650.4, 1650.3));   // noise
    EXPECT_FALSE(trust::referenceFitGood(1500.0, 3.0, 1659.0, 1650.3)); // elsewhere
    EXPECT_FALSE(trust::referenceFitGood(std::nan(""), 3.0, 1650.4, 1650.3));
}

TEST(RefJump, ALoneJumpIsRejectedAConfirmedOneAdopted) {
    using O = trust::RefJumpFilter::Outcome;
    trust::RefJumpFilter f;
    const double mean = 1650.30;
    EXPECT_EQ(f.offer(1650.30, nullptr), O::accept); // nothing to compare with
    EXPECT_EQ(f.offer(1650.32, &mean), O::accept);   // within the drift
    // One bad fit, then back: rejected, nothing pending.
    EXPECT_EQ(f.offer(1651.30, &mean), O::hold);
    EXPECT_TRUE(f.pending());
    EXPECT_EQ(f.offer(1650.31, &mean), O::accept);
    EXPECT_FALSE(f.pending());
    // A knock: three fits that agree.
    EXPECT_EQ(f.offer(1651.30, &mean), O::hold);
    EXPECT_EQ(f.offer(1651.31, &mean), O::hold);
    EXPECT_EQ(f.offer(1651.29, &mean), O::adopted);
    ASSERT_EQ(f.count(), trust::kRefConfirmFits);
    EXPECT_NEAR(f.candidates()[2], 1651.29, 1e-12);
    // Two jumps that disagree start the confirmation again.
    f.clear();
    EXPECT_EQ(f.offer(1651.3, &mean), O::hold);
    EXPECT_EQ(f.offer(1652.3, &mean), O::hold);
    EXPECT_EQ(f.count(), 1);
}

TEST(DeviceReading, NumberInsideTheRange) {
    EXPECT_EQ(trust::judgeDeviceReading(780.2, 770.0, 792.0), R::good);
    EXPECT_EQ(trust::judgeDeviceReading(780.2, 792.0, 770.0), R::good);
    EXPECT_EQ(trust::judgeDeviceReading(800.0, 770.0, 792.0), R::out_of_range);
    EXPECT_EQ(trust::judgeDeviceReading(0.0, 770.0, 792.0), R::no_signal);
    EXPECT_EQ(trust::judgeDeviceReading(std::nullopt, 770.0, 792.0), R::no_signal);
    EXPECT_EQ(trust::judgeDeviceReading(std::nan(""), 770.0, 792.0), R::no_signal);
}

TEST(UsableColumns, ClearOfTheEnds) {
    const auto full = trust::usableColumns(0, 2591, 2592, true);
    EXPECT_EQ(full.lo, trust::kUsableEdgeCols);
    EXPECT_EQ(full.hi, 2591 - trust::kUsableEdgeCols);
    // A zoomed read-out window: its own ends count in 1-D, not in 2-D.
    const auto zoom1 = trust::usableColumns(1000, 199, 2592, true);
    EXPECT_EQ(zoom1.lo, 1000 + trust::kUsableEdgeCols);
    EXPECT_EQ(zoom1.hi, 1199 - trust::kUsableEdgeCols);
    const auto zoom2 = trust::usableColumns(1000, 199, 2592, false);
    EXPECT_EQ(zoom2.lo, full.lo);
    EXPECT_EQ(zoom2.hi, full.hi);
}

} // namespace
