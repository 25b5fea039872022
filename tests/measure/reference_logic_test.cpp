/*
 * Checks how the reference exposure is set relative to the main one: a table of single ratio
 * updates, a repeated update that must settle at its cap, and the shutter width derived from a
 * ratio with its limits at both ends.
 */
#include "measure/reference_logic.h"

#include "analysis/sensor_timing.h"

#include <gtest/gtest.h>

namespace {
// ref_height giving the fraction f of the free range (maxy 4096, background 96).
double heightAt(double f) {
    // 4000 is 4096 minus 96, so it must change together with the two values passed in Rules.
    return f * 4000.0;
}
} // namespace

struct RatioCase {
    double ratio, f;
    // Selects the lower floor: ratio 1.0 at f 0.9 ends at 0.1 when set, at 3.0 otherwise.
    bool saturated;
    double expected;
};

class RefRatio : public ::testing::TestWithParam<RatioCase> {};

TEST_P(RefRatio, Rules) {
    const RatioCase c = GetParam();
    EXPECT_NEAR(reference::exposureRatio(c.ratio, heightAt(c.f), 96, 4096, c.saturated), c.expected,
                1e-12);
}

INSTANTIATE_TEST_SUITE_P(Cases, RefRatio,
                         ::testing::Values(RatioCase{2.0, 0.5, false, 2.0},   // in range: kept
                                           RatioCase{3.0, 0.2, false, 9.0},   // factor 4 -> 3
                                           RatioCase{1.0, 0.9, false, 3.0},   // factor 0 -> floor
                                           RatioCase{1.0, 0.9, true, 0.1},    // saturated floor
                                           RatioCase{20.0, 0.1, false, 25.0}, // capped at 25
                                           RatioCase{5.0, 0.3, false, 10.0},  // factor 2
                                           RatioCase{5.0, 0.0, false, 3.0},   // no height
                                           RatioCase{5.0, 0.0, true, 0.1}));

TEST(RefRatio, NeverAbove25) {
    double r = 1.0;
    for (int i = 0; i < 10; ++i) {
        // Each result feeds the next call; tripling would give 3, 9, then 27 cut to 25.
        r = reference::exposureRatio(r, 10.0, 96, 4096, false);
        EXPECT_LE(r, 25.0);
    }
    EXPECT_DOUBLE_EQ(r, 25.0);
}

TEST(RefShutter, RatioOfTheMainExposureWithinLimits) {
    const long sw = tms_to_sw(1.0, 20);
    EXPECT_DOUBLE_EQ(reference::shutterWidth(3.0, 1.0, 20, 100000), 3.0 * sw);
    // The last argument caps the width, here at 10.
    EXPECT_DOUBLE_EQ(reference::shutterWidth(3.0, 1.0, 20, 10), 10.0);
    // A tiny product is raised to a width of 1, not left at a fraction.
    EXPECT_DOUBLE_EQ(reference::shutterWidth(0.1, 0.01, 20, 100), 1.0);
}
