// Point store, shown span, value range and unit conversions of the time series.
#include "timeseries/timeseries_logic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

using namespace timeseries;

// Pressure below standard so that "nm vac" and "nm air" differ by the index.
const AirState kAir{2.7e-4, 900.0, 20.0};

TEST(TimeSeriesStore, FirstPointAtTimeZeroAgainAfterClear) {
    Store s;
    s.add(1000.5, 780.0);
    s.add(1001.25, 780.1);
    ASSERT_EQ(s.size(), 2u);
    EXPECT_DOUBLE_EQ(s.x()[0], 0.0);
    EXPECT_DOUBLE_EQ(s.x()[1], 0.75);
    s.clear();
    EXPECT_EQ(s.size(), 0u);
    s.add(2000.0, 1.0);
    EXPECT_DOUBLE_EQ(s.x()[0], 0.0);
}

TEST(TimeSeriesView, FixedSpanCases) {
    std::vector<double> x;
    for (int i = 0; i < 100; ++i)
        x.push_back(i);
    struct Case {
        std::vector<double> x;
        bool tfix;
        double span;
        std::size_t first;
        bool fixed;
        double tmin;
    };
    const Case cases[] = {
        {x, true, 10.0, 70, true, 89.0},          // 20 + 10 points of 1 s
        {x, true, 2.0, 78, true, 97.0},           // 20 + 2
        {x, true, 500.0, 0, true, -401.0},        // more wanted than stored: all
        {x, false, 10.0, 0, false, 0.0},          // axis not fixed: all
        {{5.0}, true, 10.0, 0, false, 0.0},       // one point: all, following the data
        {{0, 1, 2, 2}, true, 1.0, 0, false, 0.0}, // equal last times: all
    };
    for (const auto& c : cases) {
        const View v = visiblePoints(c.x, c.tfix, c.span);
        EXPECT_EQ(v.first, c.first);
        EXPECT_EQ(v.fixedSpan, c.fixed);
        if (c.fixed) {
            EXPECT_DOUBLE_EQ(v.tmin, c.tmin);
            EXPECT_DOUBLE_EQ(v.tmax, c.x.back());
        }
    }
}

TEST(TimeSeriesRange, FixingTheValueAxis) {
    const Range fallback{123.0, 0.5};
    const Range r = fixRange({780.001, 780.003, 780.002}, fallback);
    EXPECT_NEAR(r.centre, 780.002, 1e-9);
    EXPECT_NEAR(r.half, 0.002, 1e-9);
    const Range none = fixRange({}, fallback);
    EXPECT_DOUBLE_EQ(none.centre, 123.0);
    EXPECT_DOUBLE_EQ(none.half, 0.5);
    const Range nan = fixRange({1.0, std::nan("")}, fallback);
    EXPECT_DOUBLE_EQ(nan.centre, 123.0);
    EXPECT_DOUBLE_EQ(nan.half, 0.5);
}

TEST(TimeSeriesRange, DefaultRangeIsInTheWindowsUnit) {
    // The middle of the raw range, 780 nm, and 0.1 nm either side, shown in
    // each unit; in relative mode the values are deviations, so around 0.
    const AirState air = kAir;
    const double mid = 780.0;
    struct Case {
        const char* unit;
        bool rel;
        double centre;
        double half;
    };
    const double thz = RawToTHz(mid, air);
    const double num = RawToNum(mid, air);
    const Case cases[] = {
        {kUnitRaw, false, 780.0, 0.1},           {kUnitVac, false, RawToVac(mid, air), 0.1},
        {kUnitTHz, false, thz, 0.1 * thz / mid}, {kUnitNum, false, num, 0.1 * num / mid},
        {kUnitTHz, true, 0.0, 0.1 * thz / mid},  {kUnitAir, true, 0.0, 0.1},
    };
    for (const Case& c : cases) {
        const Range r = defaultRange(770.0, 790.0, c.unit, c.rel, air);
        EXPECT_NEAR(r.centre, c.centre, 1e-9 * std::max(1.0, std::fabs(c.centre))) << c.unit;
        EXPECT_NEAR(r.half, c.half, 1e-9 * c.half) << c.unit;
    }
    // A THz plot is no longer fixed around 780 (the nm middle).
    EXPECT_GT(defaultRange(770.0, 790.0, kUnitTHz, false, air).centre, 380.0);
    EXPECT_LT(defaultRange(770.0, 790.0, kUnitTHz, false, air).centre, 390.0);
}

TEST(TimeSeriesUnits, RelativeDeviationBecomesNegativeFrequency) {
    // +0.001 nm at 780 nm raw: -c * dl / (lambda_raw * lambda_vac) THz.
    const double vac = 780.0 * (1.0 + 0.00104126 * 900.0 / (1.0 + 0.003671 * 20.0) * 2.7e-4);
    const double expected = -299792.458 * 0.001 / (780.0 * vac);
    EXPECT_NEAR(pointValue(0.001, true, 780.0, "THz", kAir), expected, 1e-12);
    EXPECT_LT(pointValue(0.001, true, 780.0, "cm\u207B\u00B9", kAir), 0.0);
    // Outside relative mode a raw wavelength is converted in full.
    EXPECT_NEAR(pointValue(780.0, false, 0.0, "nm vac", kAir), vac, 1e-9);
}

TEST(TimeSeriesUnits, RelativeUnitChangesKeepTheCurveShape) {
    std::vector<double> y{0.001, -0.002, 0.0005};
    Range r{0.0005, 0.003};
    convertUnits(y, r, "nm vac", "THz", true, 780.0, kAir);
    const double f = pointValue(0.001, true, 780.0, "THz", kAir) / 0.001;
    ASSERT_LT(f, 0.0);
    EXPECT_NEAR(y[0], 0.001 * f, 1e-12); // same as a new point would get
    EXPECT_NEAR(y[1], -0.002 * f, 1e-12);
    EXPECT_NEAR(y[2], 0.0005 * f, 1e-12);
    EXPECT_NEAR(r.centre, 0.0005 * f, 1e-12);
    EXPECT_NEAR(r.half, 0.003 * -f, 1e-12);
    // THz -> wavenumber -> nm vac comes back to the start.
    convertUnits(y, r, "THz", "cm\u207B\u00B9", true, 780.0, kAir);
    EXPECT_GT(y[1], 0.0);
    convertUnits(y, r, "cm\u207B\u00B9", "nm vac", true, 780.0, kAir);
    EXPECT_NEAR(y[0], 0.001, 1e-12);
    EXPECT_NEAR(y[1], -0.002, 1e-12);
    EXPECT_NEAR(r.half, 0.003, 1e-12);
}

TEST(TimeSeriesUnits, VacuumToAirConvertsEveryPoint) {
    std::vector<double> y{780.0, 780.5, 781.0};
    Range r{780.5, 0.5};
    convertUnits(y, r, "nm vac", "nm air", false, 0.0, kAir);
    const double nair = 1.0 + 0.9828927120791489 * 2.7e-4; // index of standard air
    EXPECT_NEAR(y[0], 780.0 / nair, 1e-9);
    EXPECT_NEAR(y[1], 780.5 / nair, 1e-9);
    EXPECT_NEAR(y[2], 781.0 / nair, 1e-9);
    EXPECT_NEAR(r.centre, 780.5 / nair, 1e-9);
    EXPECT_NEAR(r.half, 0.5 / nair, 1e-9);
    convertUnits(y, r, "nm air", "nm vac", false, 0.0, kAir);
    EXPECT_NEAR(y[2], 781.0, 1e-9);
}

} // namespace

TEST(TimeSeriesWindow, WidthLeavesTheMainWindowUncoveredWhereItCan) {
    struct Case {
        const char* what;
        int screen, need;
        std::optional<int> room;
        int width;
    } cases[] = {
        {"three fifths of 1920 fit beside", 1920, 900, 1200, 1152},
        {"a little short beside: narrower", 1920, 900, 1130, 1130},
        {"too little room beside: at least the layout", 1366, 900, 576, 900},
        {"no main window", 1366, 700, std::nullopt, 819},
        {"the layout wider than three fifths", 1366, 1000, std::nullopt, 1000},
        {"the screen narrower than the layout", 800, 1000, 900, 800},
    };
    for (const Case& c : cases)
        EXPECT_EQ(timeseries::windowWidth(c.screen, c.need, c.room), c.width) << c.what;
}
