/*
 * Checks the conversions between exposure time in ms and shutter width, both of which depend on
 * the row time for a readout width.
 */
#include "analysis/sensor_timing.h"

#include <gtest/gtest.h>

namespace {

TEST(SensorTiming, RowTimeDependsOnReadoutWidth) {
    EXPECT_NEAR(trow(2591), 0.0727292, 5e-8);
    EXPECT_DOUBLE_EQ(trow(2591), 3491.0 / 48000.0); // w/2 is a real division
    EXPECT_DOUBLE_EQ(trow(20), 0.02025);            // the 486-clock floor
    EXPECT_DOUBLE_EQ(trow(2592), trow(2591) + 1.0 / 48000.0);
}

// The width is (ms + 0.00883) / row time, rounded down and at least 1: 1.0 ms at w 2591 gives
// 13.87, hence 13.
TEST(SensorTiming, ExposureToShutterWidth) {
    struct Case {
        double ms;
        int w;
        long sw;
    } cases[] = {
        {1.0, 2591, 13},    {400.0, 2591, 5499},  {0.0, 2591, 1},
        {-5.0, 2591, 1},    {0.0638992, 2591, 1}, {0.0727292 * 2 - 0.00883 + 1e-9, 2591, 2},
        {400.0, 20, 19753},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tms_to_sw(c.ms, c.w), c.sw) << c.ms << " ms, w " << c.w;
}

// Converting back rounds down, so the added 1e-9 keeps rounding error from losing a row.
TEST(SensorTiming, ShutterWidthToExposure) {
    EXPECT_NEAR(sw_to_tms(1, 2591), 0.0638992, 5e-8);
    EXPECT_NEAR(sw_to_tms(13, 2591), 0.936649, 5e-7);
    EXPECT_NEAR(sw_to_tms(5499, 2591), 399.929, 5e-4);
    // A width converted to ms and back is the same width.
    for (long sw : {1L, 2L, 13L, 777L, 5499L})
        EXPECT_EQ(tms_to_sw(sw_to_tms(sw, 2591) + 1e-9, 2591), sw);
}

} // namespace
