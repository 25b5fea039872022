/*
 * Checks the text of the server's replies and the unit conversions behind them by calling the
 * reply functions directly with fixed numbers. The fixture holds the time zone at UTC, since
 * stamps are printed in local time, and supplies the one air state that the conversion and
 * spectrum tests share. The zone tests stand outside the fixture and set their own zones. Ordinary
 * replies are compared as exact strings, extreme values by their length, ends and parsed number.
 */
#include "server/commandtable.h"
#include "server/reply.h"

#include "scoped_tz.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace wmserver;

namespace {

// 2020-01-01 14:03:27 UTC.
constexpr double kT0 = 1577836800.0 + 14 * 3600 + 3 * 60 + 27;

class ReplyTest : public ::testing::Test {
protected:
    // The expected values in other units, such as 780.208193 nm in vacuum for 780 nm raw, hold for
    // these three numbers only; changing one means working them out again.
    static AirState air() {
        AirState a;
        a.nairmin1 = nsmin1(780.0);
        a.press = 1000.0;
        a.temp = 20.0;
        return a;
    }

    ScopedTimeZone zone_{"UTC"};
};

TEST_F(ReplyTest, ValueReplyHasTimeTenthsAndSixDecimals) {
    EXPECT_EQ(valueReply(kT0 + 0.46, 780.2412), "OK: 14:03:27.4 780.241200\n");
    EXPECT_EQ(valueReply(kT0, 384.5), "OK: 14:03:27.0 384.500000\n");
}

// The time stamp is local time: the same instant under zones east and west of
// Greenwich, one of them off by half an hour.
TEST(ReplyTimeZone, StampIsLocalTime) {
    // A TZ offset counts hours west of Greenwich, so its sign is the reverse of the usual one:
    // -5:30 lies ahead of UTC, 14:03 + 5:30 = 19:33, and 11 lies behind it, 03:03.
    const struct {
        const char* zone;
        const char* stamp;
    } cases[] = {{"UTC0", "14:03:27.4"},
                 {"<+0530>-5:30", "19:33:27.4"},
                 {"EST5", "09:03:27.4"},
                 {"<-11>11", "03:03:27.4"}};
    for (const auto& c : cases) {
        ScopedTimeZone zone(c.zone);
        EXPECT_EQ(timeStamp(kT0 + 0.46), c.stamp) << c.zone;
        EXPECT_EQ(valueReply(kT0 + 0.46, 780.2412), std::string("OK: ") + c.stamp + " 780.241200\n")
            << c.zone;
    }
}

TEST(ReplyTimeZone, ZoneIsRestored) {
    const char* before = std::getenv("TZ");
    // Copied, because the pointer from getenv may no longer hold the old text once the variable
    // changes. An unset TZ stays distinct from an empty one.
    const std::optional<std::string> saved =
        before ? std::optional<std::string>(before) : std::nullopt;
    {
        ScopedTimeZone zone("<+0530>-5:30");
        ASSERT_STREQ(std::getenv("TZ"), "<+0530>-5:30");
    }
    const char* after = std::getenv("TZ");
    EXPECT_EQ(after != nullptr, saved.has_value());
    if (after && saved) {
        EXPECT_EQ(*saved, after);
    }
}

TEST_F(ReplyTest, TenthsAreTruncatedNotRounded) {
    // Rounding would give 28.0 here, carrying into the seconds, and 27.1 for the next case.
    EXPECT_EQ(timeStamp(kT0 + 0.99), "14:03:27.9");
    EXPECT_EQ(timeStamp(kT0 + 0.05), "14:03:27.0");
    EXPECT_EQ(timeStamp(kT0 + 0.95), "14:03:27.9");
}

TEST_F(ReplyTest, WaveInEveryUnit) {
    const AirState a = air();
    EXPECT_NEAR(valueIn(Unit::nm_vac, 780.0, a), 780.208193, 2e-6);
    EXPECT_NEAR(valueIn(Unit::nm_air, 780.0, a), 779.997242, 2e-6);
    EXPECT_DOUBLE_EQ(valueIn(Unit::nm_raw, 780.0, a), 780.0);
    EXPECT_NEAR(valueIn(Unit::thz, 780.0, a), 384.246744, 2e-6);
    EXPECT_NEAR(valueIn(Unit::cm1, 780.0, a), 12817.0918, 2e-4);
}

TEST_F(ReplyTest, WidthsScaleLikeTheWavelengthAndArePositiveInFrequencyUnits) {
    const AirState a = air();
    // The index of air, 780.208193 / 780 = 1.000266914. A width in vacuum nm grows by the same
    // factor as the wavelength.
    const double n = valueIn(Unit::nm_vac, 780.0, a) / 780.0;
    EXPECT_DOUBLE_EQ(widthIn(Unit::nm_raw, 780.0, 1.0, a), 1.0);
    EXPECT_NEAR(widthIn(Unit::nm_vac, 780.0, 1.0, a), n, 1e-12);
    EXPECT_NEAR(widthIn(Unit::nm_air, 780.0, 2.0, a), 2.0 * 779.997242 / 780.0, 1e-8);
    // +1 pm at raw 780 nm is -0.000492624 THz: answered as a magnitude
    EXPECT_NEAR(widthIn(Unit::thz, 780.0, 1.0, a), 0.000492624, 1e-9);
    // The width is given in pm, hence the 0.001 to nm. A small change obeys dk / k = dlambda /
    // lambda, which gives about 0.01643 cm^-1.
    EXPECT_NEAR(widthIn(Unit::cm1, 780.0, 1.0, a), 12817.0918 * 0.001 / 780.0, 1e-8);
    EXPECT_GT(widthIn(Unit::cm1, 780.0, 1.0, a), 0.0);
}

TEST_F(ReplyTest, PeakIsFirstHighestPointTruncated) {
    // Columns count from 0, and of the two equal peaks at 1 and 3 the first is reported.
    EXPECT_EQ(peakReply({1.0, 5.7, 3.0, 5.7}), "OK: 1\t5\n");
    EXPECT_EQ(peakReply({4095.0}), "OK: 0\t4095\n");
    EXPECT_EQ(peakReply({}), kErrNoSpectrum);
}

// getline drops the line feeds and adds no empty entry after the last one, so a spectrum of n
// points gives n + 1 entries, the first being the OK line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

TEST_F(ReplyTest, SpectrumRunsInIncreasingRawWavelength) {
    const int n = 2592;
    std::vector<double> x(n), y(n);
    for (int i = 0; i < n; ++i) {
        x[i] = 792.0 - 0.0085 * i; // wavelength falls along the row
        y[i] = 170.0 + i % 7 + 0.25;
    }
    const std::string text = spectrumReply(x, y, Unit::nm_raw, air());
    ASSERT_EQ(text.back(), '\n');
    const auto l = lines(text);
    ASSERT_EQ(l.size(), static_cast<std::size_t>(n + 1));
    EXPECT_EQ(l[0], "OK:");
    // Column 2591: 792 - 0.0085 * 2591 = 769.9765 nm, 170 + 2591 % 7 + 0.25 = 171.25.
    EXPECT_EQ(l[1], "769.9765\t171.25");
    // Column 0: 792 nm, 170.25.
    EXPECT_EQ(l[n], "792.0000\t170.25");
}

TEST_F(ReplyTest, SpectrumKeepsOrderWhenWavelengthRisesAndConvertsUnits) {
    const std::vector<double> x{780.0, 780.1};
    const std::vector<double> y{1.0, 2.0};
    const auto l = lines(spectrumReply(x, y, Unit::thz, air()));
    ASSERT_EQ(l.size(), 3u);
    // 780 nm raw is 384.246744 THz in this air (see WaveInEveryUnit).
    EXPECT_EQ(l[1], "384.2467\t1.00");
}

TEST_F(ReplyTest, HelpHasThreeLines) {
    // The range goes in as 790 then 770 and is printed from low to high. The command list comes
    // from the table, so changing the listed commands there changes this text.
    EXPECT_EQ(helpReply("W2001101140601", 790.0, 770.0, validCommandsLine()),
              "vekwave running wavemeter W2001101140601\n"
              "Wavelength range 770.0 to 790.0nm, difference 20.0nm\n"
              "Valid commands: start, stop, wave, spectrum, exposure, peak, fast, twod, drift, "
              "close, die, kill\n");
}

TEST_F(ReplyTest, ExposureHasTwoDecimals) {
    EXPECT_EQ(exposureReply(1.0), "OK: 1.00\n");
    EXPECT_EQ(exposureReply(400.0), "OK: 400.00\n");
}

// Values no instrument gives still make whole replies: a line with its line
// feed, the number in full (1e300 has 301 digits before the point), and a
// time that no clock shows does not upset the stamp.
TEST_F(ReplyTest, HugeAndNonFiniteValuesStillMakeWholeLines) {
    const std::string big = exposureReply(1e300);
    // "OK: ", 301 digits, ".00" and the line feed; a reply cut to a fixed buffer would fail here.
    ASSERT_EQ(big.size(), 4 + 301 + 3 + 1);
    EXPECT_EQ(big.substr(0, 5), "OK: 1");
    EXPECT_EQ(big.substr(big.size() - 4), ".00\n");
    EXPECT_EQ(std::strtod(big.c_str() + 4, nullptr), 1e300);

    const std::string v = valueReply(kT0, -1e300);
    EXPECT_EQ(v.substr(0, 16), "OK: 14:03:27.0 -");
    EXPECT_EQ(v.back(), '\n');
    // The value starts at offset 15, after "OK: ", the ten characters of the stamp and a space.
    EXPECT_EQ(std::strtod(v.c_str() + 15, nullptr), -1e300);

    for (double t : {std::nan(""), 1e300, -1e300}) {
        // Which digits the stamp shows is left open for such times; only its width and the value
        // after it are fixed.
        const std::string r = valueReply(t, 780.5);
        EXPECT_EQ(r.substr(r.size() - 12), " 780.500000\n") << t;
        EXPECT_EQ(r.size(), std::string("OK: hh:mm:ss.t 780.500000\n").size()) << t;
    }
    // The largest intensity wins even when it does not fit a whole number.
    const std::string p = peakReply({1.0, 1e300, 2.0});
    EXPECT_EQ(p.substr(0, 6), "OK: 1\t");
    EXPECT_EQ(p.back(), '\n');
    // With a NaN in the row only the closing line feed is required, not which column is reported.
    EXPECT_EQ(peakReply({std::nan(""), 7.9}).back(), '\n');
}

} // namespace
