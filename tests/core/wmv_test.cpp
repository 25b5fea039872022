/*
 * Pins the values that a newly made Wmv starts with: link and sensor settings, array shapes,
 * calibration and fit coefficients, units and colours. Many defaults must agree with each other,
 * such as the arrays with the column count and the working coefficients with their start values,
 * so several checks compare members instead of numbers. Two further tests cover moving a record
 * and the choice of its fields that airOf makes.
 */
#include "core/wmv.h"
#include "core/wmvair.h"

#include <gtest/gtest.h>

TEST(WmvDefaults, ProgramLinkAndSensor) {
    const Wmv w;
    EXPECT_EQ(w.vekwaveversion, "1.5.5");
    EXPECT_FALSE(w.ip.has_value());
    EXPECT_EQ(w.port, 7802);
    ASSERT_TRUE(w.usb_port.has_value());
    EXPECT_EQ(*w.usb_port, "COM15");
    EXPECT_EQ(w.server_port, 0);
    EXPECT_TRUE(w.server_address.empty());
    EXPECT_EQ(w.configfiledir, "configs");
    EXPECT_EQ(w.configfiledefault, "default.cfg");
    EXPECT_EQ(w.row, 1000);
    EXPECT_EQ(w.rowstart, w.row);
    EXPECT_EQ(w.ncols, 2591);
    EXPECT_DOUBLE_EQ(w.maxshutter, 400.0);
    EXPECT_DOUBLE_EQ(w.shutter, 1.0);
    EXPECT_TRUE(w.autoshutter);
    EXPECT_TRUE(w.autorow);
    EXPECT_TRUE(w.FitRef);
    EXPECT_TRUE(w.Fit2d);
    EXPECT_FALSE(w.fit2dgrot);
    EXPECT_DOUBLE_EQ(w.wavelength, 0.0);
    EXPECT_EQ(w.wm, nullptr);
    EXPECT_EQ(w.pid, nullptr);
    EXPECT_FALSE(w.recfile);
    EXPECT_TRUE(w.consolwin.isNull());
}

TEST(WmvDefaults, ArraysFollowTheDefaultWindow) {
    const Wmv w;
    // The value of ncols is the last column index, not a count: columns 0 to 2591 make 2592
    // samples.
    ASSERT_EQ(w.x.size(), 2592u);
    EXPECT_DOUBLE_EQ(w.x.front(), 0.0);
    EXPECT_DOUBLE_EQ(w.x.back(), 2591.0);
    EXPECT_EQ(w.y, w.x);
    EXPECT_EQ(w.sumy, w.y);
    EXPECT_EQ(w.fit1dx, w.x);
    EXPECT_EQ(w.mimg.rows(), 20);
    EXPECT_EQ(w.mimg.cols(), 20);
    EXPECT_EQ(w.mimg.maxCoeff(), 0);
    // Patch coordinates: column offset along a row, row offset down a column.
    EXPECT_DOUBLE_EQ(w.fit2dxy.first(0, 0), -10.0);
    // The offset is the index minus 10, so a patch of 20 runs from -10 to 9 and is not symmetric:
    // index 19 gives 19 - 10 = 9.
    EXPECT_DOUBLE_EQ(w.fit2dxy.first(0, 19), 9.0);
    EXPECT_DOUBLE_EQ(w.fit2dxy.first(19, 0), -10.0);
    EXPECT_DOUBLE_EQ(w.fit2dxy.second(0, 19), -10.0);
    EXPECT_DOUBLE_EQ(w.fit2dxy.second(19, 0), 9.0);
    EXPECT_EQ(w.yvars.rows(), 7);
    EXPECT_EQ(w.yvars.cols(), 7);
    EXPECT_FALSE(w.sum2d.has_value());
}

TEST(WmvDefaults, CalibrationAndFitStartValues) {
    const Wmv w;
    ASSERT_EQ(w.qcal.size(), 3u);
    EXPECT_DOUBLE_EQ(w.qcal[0], 792.294203);
    EXPECT_DOUBLE_EQ(w.qcal[1], -0.00844491786);
    EXPECT_EQ(w.scal, w.qcal);
    // The start values and both working sets must be equal at first, before any fit has changed
    // them.
    const std::vector<double> g{2048, 0, 0, 1.5, 3.0, 170, 0.5233333333333333};
    EXPECT_EQ(w.gauss2dcoeffs_init, g);
    EXPECT_EQ(w.gauss2dcoeffs, g);
    EXPECT_EQ(w.ycoeff, g);
    EXPECT_DOUBLE_EQ(w.ref2dcoeffs_init[3], 2.0);
    EXPECT_EQ(w.ref2dcoeffs, w.ref2dcoeffs_init);
}

TEST(WmvDefaults, UnitsAndColours) {
    const Wmv w;
    const std::string num = "cm\xE2\x81\xBB\xC2\xB9"; // cm, U+207B, U+00B9 in UTF-8
    EXPECT_EQ(w.unitnum, num);
    // The order is part of the check, with the wavenumber unit last.
    EXPECT_EQ(w.unitlist, (std::vector<std::string>{"nm vac", "nm air", "nm raw", "THz", num}));
    EXPECT_EQ(w.uncertaintylist.back(), num);
    EXPECT_EQ(w.devunitlist.size(), 6u);
    EXPECT_EQ(w.units, "nm vac");
    EXPECT_EQ(w.wmcolours.size(), 8u);
    EXPECT_EQ(w.wmcolours.at("good"), "#32cd32");
    EXPECT_EQ(w.wmcolours.at("saturated"), "#dc143c");
    EXPECT_EQ(w.wmcolours.at("lastdig"), "#c0d0f3");
    // A setting may hold a list of numbers or a text, and the two are different kinds: here "0.5"
    // is a text, not the number 0.5.
    EXPECT_EQ(w.plotcol, ConfigLiteral::ofList({0.953, 0.494, 0.5}));
    EXPECT_EQ(w.axcol, ConfigLiteral::ofText("0.5"));
}

TEST(WmvRecord, OwnsTheRecordFileAndMoves) {
    Wmv a;
    a.recfile = std::make_unique<QFile>();
    a.row = 812;
    Wmv b(std::move(a));
    // Only the new record is examined: it must hold the file as well as plain values such as the
    // row.
    EXPECT_TRUE(b.recfile);
    EXPECT_EQ(b.row, 812);
}

// The air of the unit conversions is the instrument's: its pressure and its
// long-term average temperature, not the latest or the calibration's.
TEST(WmvAir, InstrumentPressureAndLongTermTemperature) {
    // The two pressures and the two temperatures all differ, so taking the wrong field cannot pass
    // unnoticed.
    Wmv w;
    w.nairmin1 = 2.7e-4;
    w.press = 950.0;
    w.calibpress = 1013.25;
    w.t1longav = 22.5;
    w.temp1avg = 30.0;
    const AirState a = airOf(w);
    EXPECT_DOUBLE_EQ(a.nairmin1, 2.7e-4);
    EXPECT_DOUBLE_EQ(a.press, 950.0);
    EXPECT_DOUBLE_EQ(a.temp, 22.5);
}
