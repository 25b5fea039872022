// The automatic exposure rule as a table of spectra.
#include "analysis/sensor_timing.h"
#include "device/autoexposure.h"

#include <gtest/gtest.h>

namespace {

constexpr double F = 4096.0;

// A dark spectrum with a peak of the given height and some samples above 0.85 F.
std::vector<double> spectrumWith(double peak, int nover = 0, int at = 1000) {
    std::vector<double> y(2592, 170.0);
    y[static_cast<std::size_t>(at)] = peak;
    for (int k = 1; k <= nover - (peak > 0.85 * F ? 1 : 0); ++k)
        y[static_cast<std::size_t>(at + k)] = 0.9 * F;
    return y;
}

AutoExposureInput inputFor(double shutter, double maxshutter = 400.0) {
    AutoExposureInput in;
    in.shutter = shutter;
    in.maxshutter = maxshutter;
    in.sw = tms_to_sw(shutter, 2591);
    in.ncols = 2591;
    in.maxy = F;
    return in;
}

} // namespace

TEST(AutoExposure, TableOfSpectra) {
    const struct {
        const char* name;
        double peak;
        int nover;
        double shutter;
        std::optional<double> expect;
    } cases[] = {
        {"right level", 0.6 * F, 0, 10.0, std::nullopt},
        {"exactly 0.85 F is left alone", 0.85 * F, 0, 10.0, std::nullopt},
        {"three over: x0.7", 0.95 * F, 3, 10.0, 7.0},
        {"four over: x0.7", 0.95 * F, 4, 10.0, 7.0},
        {"five over: x0.1", 0.95 * F, 5, 10.0, 1.0},
        {"x0.1 never below 0.01 ms", 0.95 * F, 8, 0.05, std::nullopt}, // 0.01 is width 1 already
        {"weak 0.38 F: x1.2", 0.38 * F, 0, 10.0, 12.0},
        {"weak 0.2 F: x2.4", 0.2 * F, 0, 10.0, 24.0},
        {"very weak: x9.6", 0.05 * F, 0, 5.0, 48.0},
        {"very weak capped at maxshutter/4", 0.05 * F, 0, 20.0, 100.0},
        {"hand-set above the cap comes down to it", 0.05 * F, 0, 300.0, 100.0},
        {"two significant digits", 0.05 * F, 0, 0.79874, 7.7},
    };
    for (const auto& c : cases) {
        const auto got = autoExposureStep(spectrumWith(c.peak, c.nover), inputFor(c.shutter));
        ASSERT_EQ(got.has_value(), c.expect.has_value()) << c.name;
        if (got) {
            EXPECT_NEAR(*got, *c.expect, 1e-9) << c.name;
        }
    }
}

TEST(AutoExposure, OverSamplesCountOnlyNearTheFirstMaximum) {
    // Samples above 0.85 F far from the maximum do not count; the maximum itself
    // at 0.9 F counts one: x0.7.
    auto y = spectrumWith(0.9 * F, 1, 1000);
    y[1500] = 0.86 * F;
    y[1501] = 0.86 * F;
    EXPECT_NEAR(*autoExposureStep(y, inputFor(10.0)), 7.0, 1e-9);
    // The window is ten samples either side, fewer at the start of the row.
    auto z = spectrumWith(0.9 * F, 1, 2);
    for (int k = 3; k < 12; ++k)
        z[static_cast<std::size_t>(k)] = 0.86 * F;
    EXPECT_NEAR(*autoExposureStep(z, inputFor(10.0)), 1.0, 1e-9);
}

TEST(AutoExposure, ChangeOfTenPercentIsNotApplied) {
    // A shutter width of 10 whose x1.2 step becomes width 11: exactly 10 %.
    AutoExposureInput in;
    in.ncols = 2591;
    in.maxy = F;
    in.maxshutter = 400.0;
    in.sw = 10;
    // A shutter of width 10 whose x1.2 step lands on width 11.
    in.shutter = 9.889 * trow(2591);
    ASSERT_EQ(tms_to_sw(in.shutter, 2591), 10);
    ASSERT_EQ(tms_to_sw(in.shutter * 1.2, 2591), 11);
    EXPECT_FALSE(autoExposureStep(spectrumWith(0.38 * F), in));
}

TEST(AutoExposure, TwoSignificantDigits) {
    EXPECT_DOUBLE_EQ(twoSignificant(0.0766790), 0.077);
    EXPECT_DOUBLE_EQ(twoSignificant(123.4), 120.0);
    EXPECT_DOUBLE_EQ(twoSignificant(1.0), 1.0);
}
