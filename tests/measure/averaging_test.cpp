/*
 * Checks how single measurements are averaged. The averaging functions keep their queues and
 * counters in the Wmv record and replace the current values there with the averages, so each test
 * loads new values before each call and reads the results from the same fields.
 */
#include "measure/averaging_logic.h"

#include "core/wmv.h"

#include <gtest/gtest.h>

namespace {
// Sets the fields again each time because the previous call overwrote them with averages; leaving
// them would feed a mean back in as a measurement.
void step(Wmv& w, double wl, double unc, double width = 1.0) {
    w.wavelength = wl;
    w.waveunc = wl;
    w.uncert = unc;
    w.peakwidth = width;
    averaging::WmProfile_Average(w, false);
}
} // namespace

// The weights are 1/u²: 11.11 + 6.25 + 0.69 = 18.06, and 1/sqrt(18.06) = 0.2353.
TEST(Averaging, WeightedUncertaintyOfThree) {
    Wmv w;
    w.avgcount = 3;
    step(w, 780.0, 0.3);
    step(w, 780.0, 0.4);
    step(w, 780.0, 1.2);
    EXPECT_NEAR(w.uncert, 0.2353, 5e-5);
    // A fourth value pushes the first out.
    step(w, 780.0, 1.2);
    EXPECT_EQ(w.davgq.size(), 3u);
    EXPECT_NEAR(w.uncert, 1.0 / std::sqrt(1 / 0.16 + 2 / 1.44), 1e-12);
}

TEST(Averaging, MeansOverTheLastN) {
    Wmv w;
    w.avgcount = 2;
    step(w, 780.0, 0.3, 1.0);
    EXPECT_DOUBLE_EQ(w.wavelength, 780.0);
    step(w, 780.002, 0.3, 3.0);
    EXPECT_NEAR(w.wavelength, 780.001, 1e-12);
    EXPECT_DOUBLE_EQ(w.peakwidth, 2.0);
    // With two places, 780.0 drops out and the mean is taken of 780.002 and 780.004; the widths 3
    // and 5 give 4.
    step(w, 780.004, 0.3, 5.0);
    EXPECT_NEAR(w.wavelength, 780.003, 1e-12);
    EXPECT_DOUBLE_EQ(w.peakwidth, 4.0);
}

TEST(Averaging, ZeroUncertaintyAddsNeitherWeightNorWidth) {
    Wmv w;
    w.avgcount = 3;
    step(w, 780.0, 0.5, 2.0);
    // A zero uncertainty would give an infinite weight, so it is left out together with its width
    // of 9. The wavelength itself still counts.
    step(w, 780.003, 0.0, 9.0);
    EXPECT_EQ(w.avgq.size(), 2u);
    EXPECT_EQ(w.davgq.size(), 1u);
    EXPECT_EQ(w.widthq.size(), 1u);
    EXPECT_DOUBLE_EQ(w.peakwidth, 2.0);
    EXPECT_DOUBLE_EQ(w.uncert, 0.5);
}

TEST(Averaging, DeviceSideStepsAddNoWeight) {
    Wmv w;
    w.avgcount = 3;
    step(w, 780.0, 0.5);
    w.wavelength = 780.006;
    // The wavelength joins the mean of 780.0 and 780.006, but no uncertainty is queued.
    averaging::WmProfile_Average(w, false, false);
    EXPECT_NEAR(w.wavelength, 780.003, 1e-12);
    EXPECT_EQ(w.davgq.size(), 1u);
    EXPECT_DOUBLE_EQ(w.uncert, 0.5);
}

TEST(Averaging, SpotPositionIsTheMeanSoFar) {
    Wmv w;
    w.avgcount = 4;
    w.col2d = 1000.0;
    w.row2d = 1000.0;
    averaging::WmProfile_Average(w, true);
    w.col2d = 1002.0;
    w.row2d = 1001.0;
    averaging::WmProfile_Average(w, true);
    // Divides by the two positions held so far, not by the four places.
    EXPECT_DOUBLE_EQ(w.col2d, 1001.0);
    EXPECT_DOUBLE_EQ(w.row2d, 1000.5);
    // Without a 2-D result the spot queues are left alone.
    w.col2d = 5000.0;
    averaging::WmProfile_Average(w, false);
    EXPECT_EQ(w.avg2dcolq.size(), 2u);
}

TEST(AverageSpectrum, RunningMeanThenExponential) {
    Wmv w;
    w.avgcount = 2;
    averaging::avgSpecChanged(w, true);
    w.y = {0.0, 10.0};
    averaging::WmProfile_AvgSpec(w); // first spectrum: taken as it is
    EXPECT_EQ(w.y, (std::vector<double>{0.0, 10.0}));
    w.y = {4.0, 20.0};
    averaging::WmProfile_AvgSpec(w); // second: the mean of the two
    EXPECT_EQ(w.y, (std::vector<double>{2.0, 15.0}));
    // Weight 1/2 on the new spectrum gives (2 + 6)/2 = 4. A plain mean of the last two spectra
    // would give 5, so the case tells the two methods apart.
    w.y = {6.0, 15.0};
    averaging::WmProfile_AvgSpec(w); // from the (N+1)-th: weight 1/N
    EXPECT_EQ(w.y, (std::vector<double>{4.0, 15.0}));
    // A new read-out width restarts from the new spectrum.
    w.y = {1.0, 2.0, 3.0};
    averaging::WmProfile_AvgSpec(w);
    EXPECT_EQ(w.y, (std::vector<double>{1.0, 2.0, 3.0}));
    EXPECT_EQ(w.sumy, w.y);
}

TEST(AverageSpectrum, PatchImageFollowsTheSpectrumCount) {
    Wmv w;
    w.mimg = WmImage16::Constant(2, 2, 100);
    // Set by hand, since no spectrum call runs here to count. With alpha 1/2, 100 and 300 give
    // 200.
    w.avnum = 2;
    averaging::WmProfile_Avg2d(w); // first image starts the average
    w.mimg = WmImage16::Constant(2, 2, 300);
    w.avnum = 3; // alpha = 1/2
    averaging::WmProfile_Avg2d(w);
    EXPECT_EQ(w.mimg(0, 0), 200);
}

struct FieldCase {
    const char* text;
    int n;
    const char* shown; // nullptr: the field keeps the text
};

class AverageField : public ::testing::TestWithParam<FieldCase> {};

TEST_P(AverageField, Limits) {
    const FieldCase c = GetParam();
    Wmv w;
    // Starts at 5, so unusable text such as "abc" or "-inf" shows as an unchanged 5, while "150"
    // and "0" are limited to 100 and 1.
    w.avgcount = 5;
    const auto shown = averaging::averageChanged(w, c.text);
    EXPECT_EQ(w.avgcount, c.n);
    if (c.shown) {
        ASSERT_TRUE(shown);
        EXPECT_EQ(*shown, c.shown);
    } else {
        EXPECT_FALSE(shown);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, AverageField,
                         ::testing::Values(FieldCase{"150", 100, "100"}, FieldCase{"0", 1, "1"},
                                           FieldCase{"2.7", 2, nullptr}, FieldCase{"abc", 5, "5"},
                                           FieldCase{"7", 7, nullptr}, FieldCase{"nan", 5, "5"},
                                           FieldCase{"-inf", 5, "5"}));

TEST(AverageField, TrimsOrEmptiesTheQueues) {
    Wmv w;
    w.avgcount = 5;
    for (int i = 0; i < 5; ++i)
        step(w, 780.0 + i, 0.5);
    averaging::averageChanged(w, "2");
    // The oldest values go first: of 780 to 784, the last two remain.
    EXPECT_EQ(w.avgq, (std::deque<double>{783.0, 784.0}));
    w.avgspectrum = true;
    w.avnum = 2;
    averaging::averageChanged(w, "3");
    EXPECT_TRUE(w.avgq.empty());
    EXPECT_TRUE(w.davgq.empty());
    EXPECT_EQ(w.avnum, 1);
}
