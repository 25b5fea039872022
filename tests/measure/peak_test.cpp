// Peak measurement on orvemu: 2-D fit results, saturation, 1-D mode, changeRow.
#include "cycle_rig.h"

#include "analysis/scale.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>

namespace {
int argc0 = 1;
char arg0[] = "peak_test";
char* argv0[] = {arg0, nullptr};

class Peak : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) new QCoreApplication(argc0, argv0);
    }
};
} // namespace

TEST_F(Peak, SpotFitFindsTheTrueColumn) {
    CycleRig rig(51, {}, false);
    ASSERT_TRUE(rig.ready);
    rig.run(4, 0.05);
    const auto p = rig.cycle->WmProfile_MeasurePeak();
    ASSERT_TRUE(p.ok2d);
    EXPECT_TRUE(rig.w.peak_good);
    EXPECT_NEAR(p.xc, rig.emu.truth().col, 0.05);
    EXPECT_GT(rig.w.uncert, 0.0);
    EXPECT_LT(rig.w.uncert, 1.0);                  // pm
    EXPECT_NEAR(rig.w.peakwidth, 1.5 * 8.44, 4.0); // sigma about 1.5 columns
    EXPECT_EQ(rig.w.gauss2dcoeffs, rig.w.ycoeff);
}

TEST_F(Peak, OneDimensionalModeFitsTheRow) {
    CycleRig rig(52, {}, false);
    ASSERT_TRUE(rig.ready);
    rig.w.Fit2d = false;
    rig.run(3, 0.05);
    const auto p = rig.cycle->WmProfile_MeasurePeak();
    EXPECT_FALSE(p.ok2d);
    ASSERT_TRUE(rig.w.peak_good);
    EXPECT_NEAR(p.xc, rig.emu.truth().col, 0.2);
    EXPECT_DOUBLE_EQ(rig.w.wavelength, rig.w.wavelength1d);
}

TEST_F(Peak, SaturatedSpectrumIsNoPeak) {
    CycleRig rig(53, {}, false);
    ASSERT_TRUE(rig.ready);
    rig.w.autoshutter = false;
    ASSERT_EQ(rig.emu.command("emu,power,40"), "OK");
    rig.run(2, 0.05);
    EXPECT_TRUE(rig.w.saturated);
    EXPECT_FALSE(rig.w.peak_good);
    EXPECT_EQ(rig.w.gauss2dcoeffs.size(), rig.w.gauss2dcoeffs_init.size());
}

TEST_F(Peak, FailedLineFitIsNoPeakAndKeepsTheLastWavelength) {
    CycleRig rig(54, {}, false);
    ASSERT_TRUE(rig.ready);
    rig.w.autoshutter = false;
    rig.w.Fit2d = false;
    rig.run(2, 0.05);
    ASSERT_TRUE(rig.w.peak_good);
    const double wl = rig.w.wavelength;
    const double col = rig.w.col1d;
    // A read-out window of 20 columns is too narrow for the 1-D fit, which
    // then returns its fallback centre: that is no peak.
    rig.w.colstart = 1200;
    rig.w.ncols = 19;
    rig.wm.camfov(rig.w.row);
    rig.run(2, 0.05);
    EXPECT_EQ(rig.w.y.size(), 20u);
    EXPECT_FALSE(rig.w.peak_good);
    EXPECT_DOUBLE_EQ(rig.w.wavelength, wl);
    EXPECT_DOUBLE_EQ(rig.w.col1d, col);
}

TEST_F(Peak, ChangeRowLimitsAndMovesTheWindow) {
    CycleRig rig(55, {}, false);
    ASSERT_TRUE(rig.ready);
    int shown = -1;
    rig.cycle->hooks().showRow = [&](int r) { shown = r; };
    rig.cycle->changeRow(5);
    EXPECT_EQ(rig.w.row, 10);
    EXPECT_EQ(shown, 10);
    rig.cycle->changeRow(1940);
    EXPECT_EQ(rig.w.row, 1934);
    EXPECT_EQ(rig.w.rowstart, 1934);
    rig.cycle->changeRow(1001);
    EXPECT_EQ(rig.w.rowstart, 1000); // even first row of the window
    // While the row control sets the reference row, only refrow moves.
    rig.w.focusRefRow = true;
    rig.cycle->changeRow(1400);
    EXPECT_EQ(rig.w.refrow, 1400);
    EXPECT_EQ(rig.w.row, 1001);
}

TEST_F(Peak, SimulatedLineReplacesTheSpot) {
    CycleRig rig(56, {}, false);
    ASSERT_TRUE(rig.ready);
    // A wavelength whose column keeps the patch origin in place despite the
    // simulated jitter (the patch starts on a multiple of 4).
    const double sim = scalex(rig.w.qcal, 856.0);
    rig.w.simulate = sim;
    rig.w.autorow = false;
    rig.w.autoshutter = false;
    ASSERT_EQ(rig.emu.command("emu,power,0"), "OK");
    for (int i = 0; i < 4; ++i) {
        rig.run(1, 0.05);
        ASSERT_TRUE(rig.w.peak_good) << "step " << i;
        EXPECT_NEAR(rig.w.waveunc, sim, 0.006);
    }
}
