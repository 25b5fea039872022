// The measurement cycle against orvemu: reference correction, row tracking,
// averaging, device-side mode, gating of measurement and display.
#include "cycle_rig.h"

#include "core/wmvreading.h"
#include "measure/averaging_logic.h"
#include "server/reply.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

namespace {

int argc0 = 1;
char arg0[] = "cycle_test";
char* argv0[] = {arg0, nullptr};

class Cycle : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) new QCoreApplication(argc0, argv0);
    }
};

} // namespace

TEST_F(Cycle, ReferenceCorrectionCancelsASpectrumShift) {
    CycleRig rig(11);
    ASSERT_TRUE(rig.ready);
    ASSERT_GT(rig.w.wmrev, 1);
    // Warm-up: the reference is measured on every step until ten are queued.
    rig.run(12, 0.02);
    ASSERT_EQ(static_cast<int>(rig.w.refcolq.size()), rig.w.refavgnum);
    EXPECT_DOUBLE_EQ(rig.w.ref_interval, rig.w.ref_interval_mid);
    ASSERT_TRUE(rig.w.peak_good);
    EXPECT_LT(std::fabs(rig.errorPm()), 0.5);

    const double before = rig.w.wavelength;
    ASSERT_EQ(rig.emu.command("emu,shift,3"), "OK");
    rig.run(1, 0.02);
    // The line jumped: the reference, measured again at once, jumped with it.
    // One such fit is not believed yet, and the reading waits for it.
    EXPECT_EQ(readingOf(rig.w).reason, ReadingReason::settling);
    EXPECT_EQ(rig.w.wavelength, before);
    // The next fits confirm the jump: the correction restarts from them.
    rig.run(2, 0.02);
    EXPECT_TRUE(readingOf(rig.w).good());
    EXPECT_LT(std::fabs(rig.errorPm()), 0.5);
    rig.run(12, 1.05);
    EXPECT_LT(std::fabs(rig.errorPm()), 0.5);
    EXPECT_TRUE(rig.w.ref_good);
}

TEST_F(Cycle, WithoutReferenceCorrectionAShiftIsAnError) {
    // At the calibration temperature: no thermal shift to correct.
    CycleRig rig(12, {}, false, {"emu,temp,21.5"});
    ASSERT_TRUE(rig.ready);
    rig.run(3, 0.02);
    EXPECT_TRUE(rig.w.refcolq.empty());
    EXPECT_LT(std::fabs(rig.errorPm()), 0.5);
    ASSERT_EQ(rig.emu.command("emu,shift,3"), "OK");
    rig.run(5, 1.05);
    // Three columns at the scale's local dispersion there.
    const auto& q = rig.w.qcal;
    const double c = rig.emu.truth().col;
    const double shiftPm = 3 * std::fabs(q[1] + 2 * q[2] * c + 3 * q[3] * c * c) * 1000.0;
    EXPECT_NEAR(std::fabs(rig.errorPm()), shiftPm, 1.0);
}

TEST_F(Cycle, RowTrackingFollowsTheSpot) {
    CycleRig rig(13, {}, false);
    ASSERT_TRUE(rig.ready);
    rig.run(8, 0.05);
    const int settled = rig.w.row;
    const double spot = rig.emu.truth().row;
    EXPECT_EQ(settled, static_cast<int>(std::lround(spot))); // the row nearest the spot
    ASSERT_EQ(rig.emu.command("emu,row," + std::to_string(spot + 3)), "OK");
    rig.run(8, 0.05);
    EXPECT_EQ(rig.w.row, settled + 3);
    EXPECT_EQ(rig.w.rowstart, rig.w.row & ~1); // the window starts on an even row
    // Without tracking the row stays where it is.
    rig.w.autorow = false;
    ASSERT_EQ(rig.emu.command("emu,row," + std::to_string(spot + 6)), "OK");
    rig.run(5, 0.05);
    EXPECT_EQ(rig.w.row, settled + 3);
}

TEST_F(Cycle, AveragingThreeGivesTheWeightedUncertainty) {
    // Two identical instruments and cycles, one averaging: the averaged run's
    // uncertainty is that of the inverse-variance mean of the single run's last three.
    CycleRig single(21, {}, false);
    CycleRig avg(21, {}, false);
    ASSERT_TRUE(single.ready && avg.ready);
    single.w.autorow = avg.w.autorow = false;
    avg.w.avgcount = 3;
    std::deque<double> u, wl;
    for (int i = 0; i < 6; ++i) {
        single.run(1, 0.05);
        avg.run(1, 0.05);
        ASSERT_TRUE(single.w.peak_good);
        u.push_back(single.w.uncert);
        wl.push_back(single.w.wavelength);
        if (u.size() > 3) {
            u.pop_front();
            wl.pop_front();
        }
        ASSERT_GT(single.w.uncert, 0.0);
        double s = 0;
        for (double x : u)
            s += 1 / (x * x);
        EXPECT_NEAR(avg.w.uncert, 1 / std::sqrt(s), 1e-9) << "step " << i;
        EXPECT_NEAR(avg.w.wavelength, averaging::mean(wl), 1e-9) << "step " << i;
    }
    EXPECT_LT(avg.w.uncert, single.w.uncert * 0.9);
}

TEST_F(Cycle, DeviceSideModeReturnsTheInstrumentsReading) {
    CycleRig rig(31, {}, false);
    ASSERT_TRUE(rig.ready);
    rig.w.fastmode = true; // spectrum and readout once per `infrequent`
    rig.cycle->UseDevChanged(2);
    EXPECT_TRUE(rig.w.usedev);
    EXPECT_TRUE(rig.w.ultrafast);
    rig.run(1, 0.01);
    const double own = std::stod(rig.emu.command("wav,raw"));
    EXPECT_NEAR(rig.w.wavelength, own, 0.002);
    EXPECT_GT(rig.w.wavelength, 700.0);
    const int plots = rig.view.count("plot");
    rig.run(20, 0.01); // 0.2 s: no spectrum refresh in fast mode
    EXPECT_EQ(rig.view.count("plot"), plots);
    EXPECT_EQ(rig.view.count("rate"), 21);
    rig.run(1, 1.0);
    EXPECT_EQ(rig.view.count("plot"), plots + 1);

    // A reply that is not a number leaves the reading alone in device-side mode...
    const double before = rig.w.wavelength;
    ASSERT_EQ(rig.emu.command("emu,garble"), "OK");
    rig.run(1, 0.01);
    EXPECT_DOUBLE_EQ(rig.w.wavelength, before);

    // ... and blanks it in the ordinary cycle's device-side branch.
    rig.w.ultrafast = false;
    ASSERT_EQ(rig.emu.command("emu,garble"), "OK");
    rig.run(1, 0.01);
    EXPECT_DOUBLE_EQ(rig.w.wavelength, 0.0);

    rig.cycle->UseDevChanged(0);
    EXPECT_FALSE(rig.w.usedev || rig.w.ultrafast);
}

TEST_F(Cycle, NotContinuousMeasuresOncePerInterval) {
    CycleRig rig(41, {}, false);
    ASSERT_TRUE(rig.ready);
    rig.w.continuous = false;
    rig.w.interval = 5.0;
    rig.run(11, 1.0); // ticks at 1 s ... 11 s
    EXPECT_EQ(rig.view.count("rate"), 3);
    // Three display steps, and the readout told at once that acquisition
    // started (no reading yet).
    EXPECT_EQ(rig.view.count("display"), 4);
}

TEST_F(Cycle, ContinuousMeasuresEveryTickDisplaysPerInterval) {
    CycleRig rig(42, {}, false);
    ASSERT_TRUE(rig.ready);
    rig.w.interval = 5.0;
    rig.w.record = true;
    rig.run(16, 1.0); // ticks at 1 s ... 16 s: displays at 1, 6, 11, 16 s
    EXPECT_EQ(rig.view.count("rate"), 16);
    EXPECT_EQ(rig.view.count("display"), 5); // and once at the start
    EXPECT_EQ(rig.view.count("record"), 4);
    // Temperature and pressure display at most every 10 s: at 1 and 16 s.
    EXPECT_EQ(rig.view.count("statusbar"), 2);
}

TEST_F(Cycle, StoppedTicksDoNothing) {
    CycleRig rig(43, {}, false);
    ASSERT_TRUE(rig.ready);
    rig.cycle->tick();
    EXPECT_EQ(rig.view.count("rate"), 0);
    rig.cycle->StartStop();
    EXPECT_TRUE(rig.w.acquire);
    EXPECT_EQ(rig.view.count("started"), 1);
    EXPECT_EQ(rig.w.gotime, rig.t);
    rig.cycle->StartStop();
    EXPECT_FALSE(rig.w.acquire);
    rig.t += 1;
    rig.cycle->tick();
    EXPECT_EQ(rig.view.count("rate"), 0);
}

TEST_F(Cycle, RevisionOneMakesNoReferenceMeasurement) {
    CycleRig rig(44, {"--serial", "W1001101140601"}, true);
    ASSERT_TRUE(rig.ready);
    ASSERT_EQ(rig.w.wmrev, 1);
    rig.run(5, 0.05);
    EXPECT_TRUE(rig.w.refcolq.empty());
    EXPECT_FALSE(rig.w.ref_good);
    EXPECT_TRUE(rig.w.peak_good);
}

TEST_F(Cycle, StoppedServerStepsFollowAShift) {
    CycleRig rig(16);
    ASSERT_TRUE(rig.ready);
    rig.run(12, 0.02);
    ASSERT_TRUE(rig.w.peak_good);
    ASSERT_LT(std::fabs(rig.errorPm()), 0.5);
    rig.cycle->StartStop();
    ASSERT_FALSE(rig.w.acquire);
    ASSERT_EQ(rig.emu.command("emu,shift,3"), "OK");
    // The server's single measurements, about one a second: each is a step at
    // its own time, so the reference laser is measured again and the queue of
    // its positions refills.
    for (int i = 0; i < 12; ++i) {
        rig.t += 1.05;
        rig.cycle->WmProfile();
        EXPECT_DOUBLE_EQ(rig.w.looptime, rig.t);
    }
    EXPECT_LT(std::fabs(rig.errorPm()), 0.5);
    EXPECT_DOUBLE_EQ(*rig.w.last_good_time, rig.t);
}

class CycleDrift : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) new QCoreApplication(argc0, argv0);
    }
};

// The instrument warms by a degree and a half above its calibration
// temperature in steps of 0.1 K; with the stored drift coefficients (without
// the reference laser the whole line shift, with it what the reference does not
// share) the corrected reading stays on the truth.
TEST_P(CycleDrift, CorrectedReadingFollowsTheTemperature) {
    const bool fitRef = GetParam();
    CycleRig rig(fitRef ? 17 : 18, {}, fitRef, {"emu,temp,21.5"});
    ASSERT_TRUE(rig.ready);
    ASSERT_NE(rig.w.dcol_dT, 0.0);
    rig.w.numtavg = 1; // the correction follows each temperature reading
    rig.run(12, 1.05);
    ASSERT_TRUE(rig.w.peak_good);
    EXPECT_LT(std::fabs(rig.errorPm()), 0.5);
    for (int k = 1; k <= 15; ++k) {
        const double temp = 21.5 + 0.1 * k;
        ASSERT_EQ(rig.emu.command("emu,temp," + std::to_string(temp)), "OK");
        rig.run(12, 1.05);
        ASSERT_TRUE(rig.w.peak_good);
        EXPECT_NEAR(rig.w.t1longav, temp, 0.02);
        EXPECT_LT(std::fabs(rig.errorPm()), 0.5) << "at " << temp << " C";
    }
    // Without the temperature term the reading would be off by more than a
    // picometre: the correction above did real work.
    const double uncorrectedPm = (rig.vacuum(rig.w.waveunc) - rig.emu.truth().vacnm) * 1000.0;
    EXPECT_GT(std::fabs(uncorrectedPm), 1.0);
}

INSTANTIATE_TEST_SUITE_P(Reference, CycleDrift, ::testing::Values(false, true));

// Fast zoom reads a window of 260 columns that starts far from column 0: the
// line's column, the spectrum's wavelength axis and the server's spectrum reply
// all have to count from the window's first column.
TEST_F(Cycle, FastZoomWindowCountsFromItsFirstColumn) {
    CycleRig rig(19, {}, false, {"emu,temp,21.5"});
    ASSERT_TRUE(rig.ready);
    rig.w.autorow = false;
    rig.w.fastzoom = true;
    const auto truth = rig.emu.truth();
    rig.w.colstart = (static_cast<int>(truth.col) - 130) & ~3;
    ASSERT_GT(rig.w.colstart, 1000);
    rig.w.ncols = 259;
    rig.wm.camfov(rig.w.row);
    rig.wm.camtime(rig.w.shutter, rig.w.ncols);
    for (bool twoD : {true, false}) {
        rig.w.Fit2d = twoD;
        rig.run(3, 0.05);
        ASSERT_EQ(rig.w.y.size(), 260u);
        ASSERT_TRUE(rig.w.peak_good) << (twoD ? "2-D" : "1-D");
        EXPECT_NEAR(twoD ? rig.w.col2d : rig.w.col1d, truth.col, twoD ? 0.05 : 0.2);
        EXPECT_LT(std::fabs(rig.errorPm()), twoD ? 0.5 : 2.0);
    }
    // The axis: the brightest column's wavelength is the laser's, within
    // 1.5 columns (12 pm).
    const auto top = std::max_element(rig.w.y.begin(), rig.w.y.end()) - rig.w.y.begin();
    ASSERT_EQ(rig.w.x.size(), rig.w.y.size());
    EXPECT_NEAR(rig.vacuum(rig.w.x[static_cast<std::size_t>(top)]), truth.vacnm, 0.012);
    // The server's reply, in vacuum nm: the line with the highest intensity.
    const AirState air{rig.w.nairmin1, rig.w.press, rig.w.t1longav};
    std::istringstream reply(wmserver::spectrumReply(rig.w.x, rig.w.y, Unit::nm_vac, air));
    std::string line;
    std::getline(reply, line);
    ASSERT_EQ(line, "OK:");
    double bestWave = 0, bestY = -1;
    int lines = 0;
    while (std::getline(reply, line)) {
        double wl = 0, yv = 0;
        ASSERT_EQ(std::sscanf(line.c_str(), "%lf\t%lf", &wl, &yv), 2) << line;
        ++lines;
        if (yv > bestY) {
            bestY = yv;
            bestWave = wl;
        }
    }
    EXPECT_EQ(lines, 260);
    EXPECT_NEAR(bestWave, truth.vacnm, 0.012);
}

// The cycle times every interval on the monotonic clock and only stamps its
// readings with the wall clock: a step of the system clock (an NTP jump, a
// hand-set clock) by an hour either way leaves the rate, the display steps
// and the record alone, and the readings carry the new wall time.
TEST_F(Cycle, WallClockStepsLeaveTheRateAlone) {
    for (const double jump : {-3600.0, 3600.0}) {
        SCOPED_TRACE(jump);
        CycleRig rig(43, {}, false);
        ASSERT_TRUE(rig.ready);
        double wall = 1.8e9;
        rig.cycle->setWallClock([&wall] { return wall; });
        rig.w.interval = 0.1;
        std::vector<Reading> got;
        rig.cycle->bus().subscribe([&](const Reading& r) { got.push_back(r); },
                                   ReadingBus::Thread::measurement);
        auto run = [&](int n) {
            if (!rig.w.acquire) rig.cycle->StartStop();
            for (int i = 0; i < n; ++i) {
                rig.t += 0.01;
                wall += 0.01;
                rig.cycle->tick();
            }
        };
        run(300); // 3 s
        const int displaysBefore = rig.view.count("display");
        const std::size_t before = got.size();
        wall += jump;
        run(300);
        EXPECT_EQ(got.size() - before, before - 1) << "a reading every step, as before the jump";
        EXPECT_NEAR(rig.view.count("display") - displaysBefore, displaysBefore - 1, 1)
            << "display steps every 0.1 s, as before the jump";
        ASSERT_TRUE(got.back().good()) << reasonToken(got.back().reason);
        EXPECT_NEAR(got.back().time, wall, 0.02);
        // The readings' stamps moved with the wall clock, once.
        EXPECT_NEAR(got.back().time - got[before - 1].time, jump + 3.0, 0.05);
    }
}

// A row read that fails (the instrument dropped the connection) is restored,
// and the step that lost its row says link_lost at once instead of measuring
// the previous row again; the next steps are good.
TEST_F(Cycle, ALostRowIsLinkLostNotTheOldRowAgain) {
    CycleRig rig(44, {}, false);
    ASSERT_TRUE(rig.ready);
    rig.run(20, 0.01);
    ASSERT_TRUE(rig.cycle->current().good()) << reasonToken(rig.cycle->current().reason);
    const double lastGood = rig.cycle->current().time;
    ASSERT_EQ(rig.emu.command("emu,drop"), "OK");
    rig.run(1, 0.01);
    EXPECT_EQ(rig.cycle->current().reason, ReadingReason::link_lost);
    EXPECT_FALSE(rig.cycle->current().rawNm);
    EXPECT_DOUBLE_EQ(rig.cycle->current().lastGoodTime, lastGood);
    ASSERT_FALSE(rig.view.shown.empty());
    EXPECT_EQ(rig.view.shown.back().reason, ReadingReason::link_lost);
    rig.run(5, 0.01);
    EXPECT_TRUE(rig.cycle->current().good()) << reasonToken(rig.cycle->current().reason);
}
