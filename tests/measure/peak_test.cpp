// Peak measurement on orvemu: 2-D fit results, saturation, 1-D mode, changeRow.
#include "cycle_rig.h"

#include "analysis/scale.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>
#include <optional>
#include <string>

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
    // The line's own wavelength; the reading itself (wavelength) is the
    // cycle's, written once the measurement is judged good.
    EXPECT_DOUBLE_EQ(rig.w.wavelength1d, scalex(rig.w.qcal, p.xc));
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

// What a step serves and records; a step that measured nothing must leave all
// of it as it was.
struct Served {
    double wavelength, wavelength1d, waveunc, uncert, peakwidth, col1d, col2d, row2d;
    std::optional<double> last_good_time;
    explicit Served(const Wmv& w)
        : wavelength(w.wavelength), wavelength1d(w.wavelength1d), waveunc(w.waveunc),
          uncert(w.uncert), peakwidth(w.peakwidth), col1d(w.col1d), col2d(w.col2d), row2d(w.row2d),
          last_good_time(w.last_good_time) {}
    void expectSame(const Wmv& w, const std::string& when) const {
        EXPECT_EQ(w.wavelength, wavelength) << when;
        EXPECT_EQ(w.wavelength1d, wavelength1d) << when;
        EXPECT_EQ(w.waveunc, waveunc) << when;
        EXPECT_EQ(w.uncert, uncert) << when;
        EXPECT_EQ(w.peakwidth, peakwidth) << when;
        EXPECT_EQ(w.col1d, col1d) << when;
        EXPECT_EQ(w.col2d, col2d) << when;
        EXPECT_EQ(w.row2d, row2d) << when;
        EXPECT_EQ(w.last_good_time, last_good_time) << when;
    }
};

struct SaturationCase {
    bool fit2d;
    int debug;
    bool record;
};

class PeakSaturated : public ::testing::TestWithParam<SaturationCase> {
protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) new QCoreApplication(argc0, argv0);
    }
};

TEST_P(PeakSaturated, ServesNothingNew) {
    const SaturationCase c = GetParam();
    CycleRig rig(57, {}, false);
    ASSERT_TRUE(rig.ready);
    rig.w.Fit2d = c.fit2d;
    rig.w.debug = c.debug;
    rig.w.record = c.record;
    rig.w.autoshutter = false;
    rig.run(3, 0.05);
    ASSERT_TRUE(rig.w.peak_good);
    const Served before(rig.w);
    // Eighty times the light: the line is clipped at full scale.
    ASSERT_EQ(rig.emu.command("emu,power,40"), "OK");
    for (int i = 0; i < 5; ++i) {
        rig.run(1, 0.05);
        ASSERT_TRUE(rig.w.saturated);
        EXPECT_FALSE(rig.w.peak_good);
        before.expectSame(rig.w, "step " + std::to_string(i));
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, PeakSaturated,
                         ::testing::Values(SaturationCase{false, 0, false}, // 1-D mode
                                           SaturationCase{true, 1, true})); // 1-D beside 2-D

TEST_F(Peak, SpotOffTheReadOutRowServesNothingNew) {
    CycleRig rig(58, {}, false);
    ASSERT_TRUE(rig.ready);
    rig.w.autorow = false;
    rig.run(3, 0.05);
    ASSERT_TRUE(rig.w.peak_good);
    const Served before(rig.w);
    // The spot goes to row 1935; the read-out row stays at 1000, so every
    // patch holds noise only.
    ASSERT_EQ(rig.emu.command("emu,row,1935"), "OK");
    int accepted = 0;
    for (int i = 0; i < 200; ++i) {
        rig.run(1, 0.05);
        if (rig.w.peak_good) {
            ++accepted;
            ADD_FAILURE() << "step " << i << ": spot accepted at y0 = " << rig.w.ycoeff[2]
                          << ", reading " << rig.w.wavelength;
        }
    }
    EXPECT_EQ(accepted, 0);
    before.expectSame(rig.w, "after 200 steps");
}

TEST_F(Peak, SpotRowIsTheTrueRow) {
    CycleRig rig(59, {}, true, {"emu,temp,21.5"});
    ASSERT_TRUE(rig.ready);
    rig.w.autorow = false;
    const int storedRefRow = rig.w.refrow;
    rig.run(6, 0.05);
    ASSERT_TRUE(rig.w.peak_good);
    EXPECT_NEAR(rig.w.row2d, rig.emu.truth().row, 0.2);
    // The reference spot sits on its stored row (within the emulator's 0.2).
    ASSERT_TRUE(rig.w.ref_good);
    EXPECT_NEAR(rig.w.refrowf, storedRefRow, 0.5);
}

TEST_F(Peak, SimulatedSpotSitsOnTheSimulatedWavelength) {
    // At the calibration temperature, so that no drift correction applies.
    CycleRig rig(60, {}, false, {"emu,temp,21.5"});
    ASSERT_TRUE(rig.ready);
    // Column 2000.4: far enough from column 0 that the scale's square term
    // moves the line by most of a column against the linear term alone.
    const double sim = scalex(rig.w.qcal, 2000.4);
    rig.w.simulate = sim;
    rig.w.autorow = false;
    rig.w.autoshutter = false;
    ASSERT_EQ(rig.emu.command("emu,power,0"), "OK");
    double sum = 0;
    const int n = 20;
    for (int i = 0; i < n; ++i) {
        rig.run(1, 0.05);
        ASSERT_TRUE(rig.w.peak_good) << "step " << i;
        sum += (rig.w.wavelength - sim) * 1000.0;
    }
    // The spot's centre jitters by up to 0.2 columns (1.7 pm) each step.
    EXPECT_NEAR(sum / n, 0.0, 1.0);
}
