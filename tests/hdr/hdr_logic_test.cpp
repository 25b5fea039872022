// Stitching, smoothing and the data file of the HDR spectrum.
#include "hdr/hdr_logic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

namespace {

// Nominal times of widths 1, 10, 100, 1000, 10000 at the full sensor width.
const std::vector<double> kTimes = {0.06392, 0.71867, 7.26617, 72.74117, 727.49117};

// Five spectra of a line with count rate r (counts per ms) per sample,
// clipped at the 4095 counts of full scale, on a zero background.
std::vector<std::vector<double>> exposures(const std::vector<double>& rate) {
    std::vector<std::vector<double>> y(5);
    for (int k = 0; k < 5; ++k)
        for (double r : rate)
            y[k].push_back(std::min(4095.0, r * kTimes[k]));
    return y;
}

std::vector<std::vector<double>> zeros(std::size_t n) {
    return std::vector<std::vector<double>>(5, std::vector<double>(n, 0.0));
}

TEST(HdrLevel, OffsetsAndFullScaleOfTheShortestExposure) {
    // Full scale of the shortest exposure lies at -3.88 dB; the other
    // exposures are scaled down by 10.51, 20.56, 30.56 and 40.56 dB.
    const std::vector<double> full{4095.0};
    const std::vector<double> bg{0.0};
    EXPECT_NEAR(hdr::levelDb(full, bg, kTimes[0], kTimes[0])[0], -3.88, 0.005);
    const double offsets[] = {0.0, -10.51, -20.56, -30.56, -40.56};
    const std::vector<double> one{1e4};
    for (int k = 0; k < 5; ++k)
        EXPECT_NEAR(hdr::levelDb(one, bg, kTimes[0], kTimes[k])[0], offsets[k], 0.005) << k;
}

TEST(HdrStitch, NegativeBackgroundSubtractedCountsGiveTheFloor) {
    auto y = exposures(std::vector<double>(30, 0.0));
    auto b = zeros(30);
    for (auto& bk : b)
        std::fill(bk.begin(), bk.end(), 12.0); // background above the signal
    const auto s = hdr::stitch_hdr(kTimes, y, b);
    ASSERT_EQ(s.final.size(), 30u);
    for (std::size_t i = 0; i < 30; ++i) {
        EXPECT_DOUBLE_EQ(s.final[i], -80.0) << i;
        EXPECT_NEAR(s.smooth[i], -80.0, 1e-9) << i;
    }
}

TEST(HdrStitch, ExactlyZeroCountsAlsoSitOnTheFloor) {
    const auto s = hdr::stitch_hdr(kTimes, zeros(20), zeros(20));
    for (double h : s.final)
        EXPECT_DOUBLE_EQ(h, -80.0);
}

TEST(HdrStitch, SaturatedLongestExposureTakenFromTheMiddleOne) {
    // Weak pedestal 0.01 counts/ms; a line 10, 30, 50, 30, 10 counts/ms at
    // samples 18..22 saturates the longest exposure but not the middle one.
    std::vector<double> rate(40, 0.01);
    const double line[] = {10, 30, 50, 30, 10};
    for (int i = 0; i < 5; ++i)
        rate[18 + i] = line[i];
    const auto s = hdr::stitch_hdr(kTimes, exposures(rate), zeros(40));
    // Pedestal from the longest exposure: 10 log10(0.01 * t0) - 40.
    EXPECT_NEAR(s.final[5], -71.944, 0.01);
    // Saturated longest exposure alone would give 10 log10(4095) - 40 - 40.56 = -44.44.
    EXPECT_NEAR(s.final[18], -41.944, 0.01); // 10 log10(10 * t0) - 40
    EXPECT_NEAR(s.final[19], -37.173, 0.01); // 10 log10(30 * t0) - 40
    EXPECT_NEAR(s.final[20], -34.955, 0.01); // top of the line: 10 log10(50 * t0) - 40
    EXPECT_NEAR(s.final[21], -37.173, 0.01);
    EXPECT_NEAR(s.final[22], -41.944, 0.01);
}

TEST(HdrStitch, StrongLineTakenFromTheShortestExposure) {
    // 2000 counts/ms: every exposure but the shortest saturates.
    std::vector<double> rate(30, 0.05);
    rate[15] = 2000.0;
    const auto s = hdr::stitch_hdr(kTimes, exposures(rate), zeros(30));
    EXPECT_NEAR(s.final[15], -18.933, 0.01); // 10 log10(2000 * t0) - 40
}

TEST(HdrStitch, MismatchedInputIsRefused) {
    auto y = exposures(std::vector<double>(10, 1.0));
    y[3].pop_back();
    EXPECT_THROW(hdr::stitch_hdr(kTimes, y, zeros(10)), std::invalid_argument);
    EXPECT_THROW(hdr::stitch_hdr({1, 2, 3}, exposures({1.0}), zeros(1)), std::invalid_argument);
}

TEST(SavitzkyGolay, ConstantStaysConstantIncludingTheEnds) {
    for (std::size_t n : {1u, 5u, 15u, 40u}) {
        const auto out = hdr::savitzky_golay(std::vector<double>(n, -37.5));
        ASSERT_EQ(out.size(), n);
        for (double v : out)
            EXPECT_NEAR(v, -37.5, 1e-12) << n;
    }
}

TEST(SavitzkyGolay, ImpulseResponseIsTheFifteenCoefficients) {
    std::vector<double> y(31, 0.0);
    y[15] = 1105.0;
    const auto out = hdr::savitzky_golay(y);
    const double c[] = {-78, -13, 42, 87, 122, 147, 162, 167, 162, 147, 122, 87, 42, -13, -78};
    for (int k = 0; k < 15; ++k)
        EXPECT_NEAR(out[8 + k], c[k], 1e-9) << k;
    EXPECT_NEAR(out[7], 0.0, 1e-9);
    EXPECT_NEAR(out[23], 0.0, 1e-9);
}

TEST(SavitzkyGolay, EndsMirroredDownAtTheStartAndUpAtTheEnd) {
    // A rising ramp continues straight through both extensions and is kept.
    std::vector<double> up(20);
    for (int i = 0; i < 20; ++i)
        up[i] = i;
    const auto outUp = hdr::savitzky_golay(up);
    for (int i = 0; i < 20; ++i)
        EXPECT_NEAR(outUp[i], i, 1e-9) << i;
    // A falling ramp is folded downwards at its start: the first output is
    // -2 * sum_k (167 k - 5 k^3) / 1105 over k = 1..7 = -1512 / 1105.
    std::vector<double> down(20);
    for (int i = 0; i < 20; ++i)
        down[i] = -i;
    const auto outDown = hdr::savitzky_golay(down);
    EXPECT_NEAR(outDown[0], -1512.0 / 1105.0, 1e-9);
    EXPECT_NEAR(outDown[10], -10.0, 1e-9);
    // ... and upwards at its end: +1512 / 1105 above -19.
    EXPECT_NEAR(outDown[19], -19.0 + 1512.0 / 1105.0, 1e-9);
}

hdr::SaveData sample(std::size_t n) {
    hdr::SaveData d;
    d.times = kTimes;
    for (std::size_t i = 0; i < n; ++i) {
        d.rawx.push_back(781.0 - i); // decreasing raw axis
        d.unitx.push_back(781.25 - i);
        d.final.push_back(-50.0 + i);
        d.smooth.push_back(-50.5 + i);
    }
    d.y.assign(5, std::vector<double>(n));
    d.b.assign(5, std::vector<double>(n));
    for (int k = 0; k < 5; ++k)
        for (std::size_t i = 0; i < n; ++i) {
            d.y[k][i] = 100.0 * k + i;
            d.b[k][i] = 0.5 * k;
        }
    return d;
}

TEST(HdrFile, HeaderAndLinesInIncreasingRawWavelength) {
    const auto d = sample(3);
    ASSERT_EQ(hdr::saveProblem(d), "");
    const std::string text = hdr::hdrFileText(d);
    std::istringstream in(text);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "Lambda\t0.063920\t0.718670\t7.266170\t72.741170\t727.491170\tbgnd(0.063920)\t"
                    "bgnd(0.718670)\tbgnd(7.266170)\tbgnd(72.741170)\tbgnd(727.491170)\tHDR\t"
                    "HDRsmooth");
    std::getline(in, line); // last sample first: smallest raw wavelength
    EXPECT_EQ(line, "779.250000\t2.000000\t102.000000\t202.000000\t302.000000\t402.000000\t"
                    "0.000000\t0.500000\t1.000000\t1.500000\t2.000000\t-48.000000\t-48.500000\t");
    std::getline(in, line);
    EXPECT_EQ(line.substr(0, 11), "780.250000\t");
    std::getline(in, line);
    EXPECT_EQ(line.substr(0, 11), "781.250000\t");
    EXPECT_FALSE(std::getline(in, line));
    EXPECT_EQ(text.substr(text.size() - 2), "\t\n");
}

TEST(HdrFile, IncreasingAxisKeepsSampleOrder) {
    auto d = sample(2);
    std::reverse(d.rawx.begin(), d.rawx.end());
    const std::string text = hdr::hdrFileText(d);
    const auto second = text.find('\n') + 1;
    EXPECT_EQ(text.substr(second, 11), "781.250000\t");
}

TEST(HdrFile, NothingToSaveBeforeACapture) {
    hdr::SaveData empty;
    empty.times = kTimes;
    EXPECT_EQ(hdr::saveProblem(empty), "No HDR spectrum to save yet");
    auto d = sample(4);
    d.unitx.pop_back();
    EXPECT_NE(hdr::saveProblem(d), "");
}

} // namespace
