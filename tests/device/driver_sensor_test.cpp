// Sensor timing, exposure, gain and field of view of the driver, on a scripted link.
#include "device/errors.h"
#include "device/wavemeter.h"
#include "support/scripted_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

using Rig = ScriptedRig;

} // namespace

TEST(DriverTiming, RowTimeAndConversions) {
    Wmv wmv;
    Wavemeter wm(wmv);
    // The row time is 2 * max(w/2 + 450, 486) / 48000 ms: 2 * 1745.5 / 48000 = 0.0727292. For
    // width 20 the sum is only 460, so the minimum 486 applies and gives 0.02025.
    EXPECT_NEAR(wm.trow(2591), 0.0727292, 1e-7);
    EXPECT_NEAR(wm.trow(20), 0.02025, 1e-9);
    // One row lasts 0.00883 ms less than the row time, a fixed part that is subtracted once: 13 *
    // 0.0727292 - 0.00883 = 0.936649.
    EXPECT_NEAR(wm.sw_to_tms(1, 2591), 0.0638992, 1e-7);
    // The way back adds the fixed part and drops the fraction: 1.00883 / 0.0727292 = 13.87, so 13.
    // The exposure therefore does not exceed the one asked for.
    EXPECT_EQ(wm.tms_to_sw(1.0, 2591), 13);
    EXPECT_NEAR(wm.sw_to_tms(13, 2591), 0.936649, 1e-6);
    EXPECT_EQ(wm.tms_to_sw(400.0, 2591), 5499);
    EXPECT_NEAR(wm.sw_to_tms(5499, 2591), 399.929, 1e-3);
    // The width never goes below one row, even for a zero or negative time.
    EXPECT_EQ(wm.tms_to_sw(0.0, 2591), 1);
    EXPECT_EQ(wm.tms_to_sw(-5.0, 2591), 1);
}

TEST(DriverTiming, CamtimeLimitsSendsAndSetsTimeout) {
    Rig r;
    r.wmv.maxshutter = 400.0;
    r.wmv.sw = 13;
    r.wm.camtime(1000.0, 2591);
    EXPECT_EQ(r.wmv.sw, 5499);
    // The stored exposure is the one the whole number of rows really gives, not the 400 ms limit.
    EXPECT_NEAR(r.wmv.shutter, 399.929, 1e-3);
    ASSERT_EQ(r.link->sentText(), std::vector<std::string>{"cam,time,5499\n"});
    EXPECT_DOUBLE_EQ(r.link->timeout(), 4.0);
}

TEST(DriverTiming, CamtimeTimeoutScalesWithMultiplier) {
    Rig r;
    r.wmv.timeout_multiplier = 2.0;
    r.wmv.sw = 13;
    r.wm.camtime(1500.0, 2591); // limited to 400 ms
    EXPECT_DOUBLE_EQ(r.link->timeout(), 8.0);
}

TEST(DriverTiming, CamtimeWithUnchangedWidthSendsNothing) {
    Rig r;
    r.wmv.sw = 13;
    r.wmv.shutter = 1.0;
    // (0.95 + 0.00883) / 0.0727292 = 13.18, so the width is 13 again. The comparison is made on
    // widths, and shutter keeps its old 1.0.
    r.wm.camtime(0.95, 2591); // also width 13
    EXPECT_TRUE(r.link->sent.empty());
    EXPECT_DOUBLE_EQ(r.wmv.shutter, 1.0);
    EXPECT_EQ(r.wmv.sw, 13);
}

TEST(DriverTiming, UsbAppendsLineFeed) {
    Rig r(true);
    // Differs from the 13 that 1.0 ms gives; with an equal width camtime would send nothing.
    r.wmv.sw = 1;
    r.wm.camtime(1.0, 2591);
    ASSERT_EQ(r.link->sent.size(), 1u);
    EXPECT_EQ(r.link->sent[0], QByteArray("cam,time,13\n\n"));
}

TEST(DriverTiming, CamtimeswLeavesMeasurementExposure) {
    Rig r;
    r.wmv.sw = 13;
    r.wmv.shutter = 0.936649;
    // Unlike camtime, this takes a width in rows and leaves sw and shutter alone, so the
    // measurement exposure can be restored from them after an image.
    r.wm.camtimesw(100000, 2591); // beyond maxshutter: limited
    EXPECT_EQ(r.link->sentText(), std::vector<std::string>{"cam,time,5499\n"});
    EXPECT_EQ(r.wmv.sw, 13);
    EXPECT_DOUBLE_EQ(r.wmv.shutter, 0.936649);
    EXPECT_DOUBLE_EQ(r.link->timeout(), 4.0);
    r.wm.camtimesw(37.9, 2591); // fraction dropped
    EXPECT_EQ(r.link->sentText().back(), "cam,time,37\n");
}

TEST(DriverFov, Row1001EqualsRow1000) {
    Rig r;
    r.wm.camfov(1001);
    r.wm.camfov(1000);
    ASSERT_EQ(r.link->sent.size(), 2u);
    EXPECT_EQ(r.link->sentText()[0], "cam,fov,1000,0,1,2591\n");
    EXPECT_EQ(r.link->sent[0], r.link->sent[1]);
    EXPECT_EQ(r.wmv.rowstart, 1000);
}

TEST(DriverFov, OddOffsetsAndReportedRefusal) {
    Rig r(false, {{"cam,fov,10,4,3,101\n", "ERR fov\n"}});
    // Offsets are moved down, row 11 to 10 and column 6 to 4, while the sizes minus one are moved
    // up to odd values, 2 to 3 and 100 to 101.
    r.wmv.colstart = 6;
    r.wmv.nrows = 2;
    r.wmv.ncols = 100;
    testing::internal::CaptureStderr();
    r.wm.camfov(11);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.link->sentText().back(), "cam,fov,10,4,3,101\n");
    EXPECT_NE(err.find("Software error; fov response"), std::string::npos);
    EXPECT_NE(err.find("ERR fov"), std::string::npos);
    // The adjusted size is written back even though the device refused the window; the refusal is
    // only reported, not thrown.
    EXPECT_EQ(r.wmv.ncols, 101);
}

TEST(DriverGain, ReturnsReply) {
    Rig r(false, {{"cam,gain,0,1,32\n", "OK\n"}});
    EXPECT_EQ(r.wm.camgain(0, 1, 32), "OK\n");
}

TEST(DriverAutoExposure, OffOrRightLevelSendsNothing) {
    Rig r;
    // A level of 0.6 of the 4096 steps counts as right, so no new exposure is returned.
    r.wmv.y.assign(2592, 0.6 * 4096);
    r.wmv.sw = 13;
    EXPECT_FALSE(r.wm.setshutter());
    r.wmv.autoshutter = false;
    // A level this low would call for a longer exposure, so only the switched-off flag can explain
    // that nothing is sent.
    r.wmv.y.assign(2592, 10.0);
    EXPECT_FALSE(r.wm.setshutter());
    EXPECT_TRUE(r.link->sent.empty());
}

TEST(DriverAutoExposure, WeakLineRaisesExposure) {
    Rig r;
    r.wmv.shutter = 5.0;
    r.wmv.sw = static_cast<int>(r.wm.tms_to_sw(5.0, 2591));
    r.wmv.y.assign(2592, 170.0);
    // One column at 204.8 stands out from the background of 170, so the level is judged from a
    // single weak peak.
    r.wmv.y[1000] = 0.05 * 4096;
    const auto got = r.wm.setshutter();
    ASSERT_TRUE(got);
    EXPECT_EQ(r.wmv.sw, r.wm.tms_to_sw(48.0, 2591));
    // The result is the exposure really set: 48 ms becomes 660 rows, which last about 47.992 ms.
    EXPECT_NEAR(*got, r.wm.sw_to_tms(r.wmv.sw, 2591), 1e-12);
    EXPECT_EQ(r.link->sentText(),
              std::vector<std::string>{"cam,time," + std::to_string(r.wmv.sw) + "\n"});
}

// The exposure limit at its edges: for each maximum exposure and read-out
// width, the last shutter width within the limit (worked out by hand from the
// row time 2 max(w/2 + 450, 486) / 48000 ms) goes out unchanged, one row more
// is brought back to it, and one row less is not touched. A limit that compared
// widths with milliseconds would change the width below the edge.
struct LimitCase {
    double maxshutter; // ms
    int w;             // read-out width
    long edge;         // longest width within maxshutter
};

class ExposureLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ExposureLimit, CamtimeswAtTheEdge) {
    const LimitCase c = GetParam();
    Rig r;
    r.wmv.maxshutter = c.maxshutter;
    // For 29 ms and width 2591, 398 rows last 28.937 ms and 399 rows 29.010 ms, so 398 is the last
    // width allowed.
    for (long sw : {c.edge - 1, c.edge, c.edge + 1}) {
        r.wm.camtimesw(sw, c.w);
        const long want = std::min(sw, c.edge);
        EXPECT_EQ(r.link->sentText().back(), "cam,time," + std::to_string(want) + "\n")
            << "width " << sw;
    }
}

TEST_P(ExposureLimit, CamtimeAtTheEdge) {
    const LimitCase c = GetParam();
    Rig r;
    r.wmv.maxshutter = c.maxshutter;
    // Must differ from the edge, or camtime would see an unchanged width and send nothing.
    r.wmv.sw = 1;
    r.wm.camtime(c.maxshutter * 3.0, c.w); // far beyond: the limit
    EXPECT_EQ(r.wmv.sw, c.edge);
    EXPECT_LE(r.wmv.shutter, c.maxshutter);
    EXPECT_EQ(r.link->sentText().back(), "cam,time," + std::to_string(c.edge) + "\n");
}

TEST_P(ExposureLimit, SubImageAtTheEdge) {
    const LimitCase c = GetParam();
    // subimage is called with width 20 below, so the edges for width 2591 do not apply to it.
    if (c.w != 20) GTEST_SKIP() << "the sub-image's width is its own";
    Rig r;
    r.wmv.maxshutter = c.maxshutter;
    r.wmv.sw = 13;
    for (long sw : {c.edge - 1, c.edge, c.edge + 1}) {
        r.link->sent.clear();
        // The read fails for lack of pixels, but the window and exposure commands have gone out
        // before that, and only these are checked.
        EXPECT_THROW(r.wm.subimage(1300, 1000, 20, 20, sw), ReadoutError); // no pixels
        const auto sent = r.link->sentText();
        ASSERT_GE(sent.size(), 2u);
        EXPECT_EQ(sent[1], "cam,time," + std::to_string(std::min(sw, c.edge)) + "\n")
            << "width " << sw;
    }
}

// Each limit is paired with both widths, because the same time in ms allows far more rows in a
// narrow window: 400 ms gives 5499 rows at 2591 and 19753 at 20.
INSTANTIATE_TEST_SUITE_P(Range, ExposureLimit,
                         ::testing::Values(LimitCase{29.0, 2591, 398}, LimitCase{29.0, 20, 1432},
                                           LimitCase{57.3, 2591, 787}, LimitCase{57.3, 20, 2830},
                                           LimitCase{400.0, 2591, 5499},
                                           LimitCase{400.0, 20, 19753}));
