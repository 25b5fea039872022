// Reference-laser measurement on orvemu.
#include "cycle_rig.h"

#include "core/wmvreading.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cmath>

namespace {
int argc0 = 1;
char arg0[] = "reference_test";
char* argv0[] = {arg0, nullptr};

class Reference : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!QCoreApplication::instance()) new QCoreApplication(argc0, argv0);
    }
};
} // namespace

TEST_F(Reference, FirstMeasurementGivesTheOffsetThenTheQueueAverages) {
    CycleRig rig(61, {}, true, {"emu,temp,21.5"});
    ASSERT_TRUE(rig.ready);
    rig.w.looptime = rig.t;
    rig.cycle->WmProfile_MeasureRef();
    ASSERT_TRUE(rig.w.ref_good);
    ASSERT_EQ(rig.w.refcolq.size(), 1u);
    // At the calibration temperature the factory reference spot sits at its
    // stored column: no offset.
    EXPECT_NEAR(rig.w.refcorrect, 0.0, 0.1);
    EXPECT_DOUBLE_EQ(rig.w.ref_time, rig.t);
    // Positions within the drift enter the queue and are averaged.
    rig.cycle->WmProfile_MeasureRef();
    ASSERT_TRUE(rig.w.ref_good);
    EXPECT_EQ(rig.w.refcolq.size(), 2u);
    // The whole spectrum moves 2 columns on (a knock). One fit that far from
    // the others is not believed: the correction stays and the next step
    // measures again.
    ASSERT_EQ(rig.emu.command("emu,shift,2"), "OK");
    rig.w.looptime = rig.t + 1;
    rig.cycle->WmProfile_MeasureRef();
    EXPECT_FALSE(rig.w.ref_good);
    EXPECT_EQ(rig.w.refcolq.size(), 2u);
    EXPECT_NEAR(rig.w.refcorrect, 0.0, 0.1);
    EXPECT_DOUBLE_EQ(rig.w.ref_time, rig.t);
    // The next fits confirm it: the average restarts from the confirming
    // fits, the spots from before the knock no longer count: -2 at once.
    rig.cycle->WmProfile_MeasureRef();
    EXPECT_FALSE(rig.w.ref_good);
    rig.cycle->WmProfile_MeasureRef();
    ASSERT_TRUE(rig.w.ref_good);
    EXPECT_EQ(rig.w.refcolq.size(), 3u);
    EXPECT_NEAR(rig.w.refcorrect, -2.0, 0.1);
    // Ten measurements more fill the queue of ten.
    ASSERT_EQ(rig.w.refavgnum, 10);
    for (int i = 0; i < 10; ++i)
        rig.cycle->WmProfile_MeasureRef();
    EXPECT_EQ(rig.w.refcolq.size(), 10u);
    EXPECT_NEAR(rig.w.refcorrect, -2.0, 0.1);
}

// Reference laser off: the 2-D fit finds nothing and the 1-D fallback, on the
// reference row, only noise. No noise pixel may enter the correction; once the
// reference has been gone longer than its averaging time, readings are not good.
TEST_F(Reference, LostReferenceCorrectsWithNothing) {
    for (bool twoD : {true, false}) {
        CycleRig rig(twoD ? 66 : 67, {}, true, {"emu,temp,21.5"});
        ASSERT_TRUE(rig.ready);
        rig.w.Fit2d = twoD;
        rig.run(20, 0.05);
        ASSERT_TRUE(readingOf(rig.w).good());
        const auto queue = rig.w.refcolq;
        const double correction = rig.w.refcorrect;
        ASSERT_EQ(rig.emu.command("emu,refpower,0"), "OK");
        for (int i = 0; i < 40; ++i) {
            rig.run(1, 0.2);
            EXPECT_EQ(rig.w.refcolq, queue) << (twoD ? "2-D" : "1-D") << " step " << i;
            EXPECT_DOUBLE_EQ(rig.w.refcorrect, correction);
            const ReadingState s = readingOf(rig.w);
            if (s.good()) {
                EXPECT_LT(std::fabs(rig.errorPm()), 0.5);
            }
        }
        // 8 s without the reference: still corrected with what it saw last.
        EXPECT_TRUE(readingOf(rig.w).good());
        rig.run(15, 0.2); // 11 s
        EXPECT_EQ(readingOf(rig.w).reason, ReadingReason::reference_lost);
        // Back: good again.
        ASSERT_EQ(rig.emu.command("emu,refpower,0.3"), "OK");
        rig.run(3, 0.2);
        EXPECT_TRUE(readingOf(rig.w).good());
        EXPECT_LT(std::fabs(rig.errorPm()), 0.5);
    }
}

TEST_F(Reference, OneDimensionalFallbackMeasuresTheReferenceRow) {
    CycleRig rig(62, {}, true, {"emu,temp,21.5"});
    ASSERT_TRUE(rig.ready);
    rig.w.Fit2d = false;
    rig.w.looptime = rig.t;
    rig.cycle->WmProfile_MeasureRef();
    EXPECT_TRUE(rig.w.ref_good);
    ASSERT_EQ(rig.w.refcolq.size(), 1u);
    EXPECT_NEAR(rig.w.refcolq.back(), rig.w.refcol, 0.3);
    EXPECT_TRUE(rig.w.refwavelength1d.has_value());
    // The measurement row is restored afterwards: the main line is still there.
    rig.run(2, 0.05);
    EXPECT_TRUE(rig.w.peak_good);
}

TEST_F(Reference, FailedFitNeverEntersTheQueue) {
    CycleRig rig(63, {}, true, {"emu,temp,21.5"});
    ASSERT_TRUE(rig.ready);
    rig.w.looptime = rig.t;
    rig.w.Fit2d = false;
    rig.cycle->WmProfile_MeasureRef();
    ASSERT_EQ(rig.w.refcolq.size(), 1u);
    const double before = rig.w.refcorrect;
    // A 20-column read-out is too narrow for the 1-D fit: its fallback
    // centre (column 0) must not enter the queue.
    rig.w.colstart = 1200;
    rig.w.ncols = 19;
    rig.w.looptime = rig.t + 5;
    rig.cycle->WmProfile_MeasureRef();
    EXPECT_EQ(rig.w.refcolq.size(), 1u);
    EXPECT_FALSE(rig.w.ref_good);
    EXPECT_DOUBLE_EQ(rig.w.refcorrect, before);
    EXPECT_DOUBLE_EQ(rig.w.ref_time, rig.t); // the next step tries again
}

TEST_F(Reference, ReferenceRowFollowsTheSpot) {
    CycleRig rig(64);
    ASSERT_TRUE(rig.ready);
    const int start = rig.w.refrow;
    rig.w.refrow = start + 3; // spot 3 rows away
    rig.w.looptime = rig.t;
    for (int i = 0; i < 6; ++i)
        rig.cycle->WmProfile_MeasureRef();
    EXPECT_LE(std::abs(rig.w.refrow - start), 1);
    EXPECT_NEAR(rig.w.refrowf, rig.w.refrow, 1.0);
}

TEST_F(Reference, SimulationHoldsTheCorrectionAtZero) {
    CycleRig rig(65);
    ASSERT_TRUE(rig.ready);
    rig.w.simulate = 780.0;
    rig.w.refcorrect = 0.7;
    rig.w.looptime = rig.t;
    rig.cycle->WmProfile_MeasureRef();
    EXPECT_DOUBLE_EQ(rig.w.refcorrect, 0.0);
    EXPECT_TRUE(rig.w.refcolq.empty());
}
