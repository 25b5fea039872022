/*
 * Checks how a typed wavelength becomes a calibration point, and how the words and replies
 * exchanged with the measuring devices are handled. A point joins three sources: the typed text,
 * the column and wavelength of the last measurement cycle, and a reading from the device, which is
 * passed in as a callable. The conversions are plain offsets of 0.2 nm, so each expected number
 * can be worked out by hand. A refused input must leave the lists as they were.
 */
#include "calibration/calpoint.h"

#include <gtest/gtest.h>

namespace {

// Only the column varies between tests. The window runs from column 100 to 100 + 1000 = 1100,
// which the range cases below rely on.
CycleResults cycle(double col) {
    CycleResults c;
    c.col2d = col;
    c.row2d = 41.5;
    c.wavelength = 780.0;
    c.peakwidth = 3.25;
    c.colstart = 100;
    c.ncols = 1000;
    return c;
}

// Calibration unit offset by +0.2 nm from raw, for the conversions.
double toRaw(double v) {
    return v - 0.2;
}
double toUnits(double raw) {
    return raw + 0.2;
}

// Differs from the cycle's column 600.0 and wavelength 780.0, so a mix-up of the cycle's lists
// with the device's would show.
std::optional<DeviceReading> device() {
    return DeviceReading{600.5, 780.1};
}

TEST(CalEnter, RecordsEveryListAndPrints) {
    CalPoints p;
    const auto r = enterPoint(p, " 780.45 ", cycle(600.0), "nm air", device, toRaw, toUnits);
    ASSERT_TRUE(r.recorded);
    EXPECT_TRUE(r.clearEntry);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p.calibc[0], 600.0);
    EXPECT_EQ(p.calibm[0], 600.0);
    EXPECT_EQ(p.calibrows[0], 41.5);
    EXPECT_EQ(p.calibo[0], 780.0);
    // The typed value goes through toRaw: 780.45 - 0.2 = 780.25. The residual is then 780.25 -
    // 780.0 = 0.25, known minus measured.
    EXPECT_NEAR(p.calibk[0], 780.25, 1e-12);
    EXPECT_NEAR(p.calibr[0], 0.25, 1e-12);
    EXPECT_EQ(p.calibpkwidth[0], 3.25);
    EXPECT_EQ(p.calibdevc[0], 600.5);
    EXPECT_EQ(p.calibdevk[0], 780.1);
    // The "in air" line shows raw values, while the "in nm air" line shows them after toUnits:
    // 780.0 + 0.2 = 780.2 and 780.25 + 0.2 = 780.45. The empty first entry and the blank at the
    // end of the device line are part of the comparison.
    const std::vector<std::string> expected{
        "",
        "Known wavelength entered: 780.45",
        "Device column 600.5000, wavelength 780.1000 ",
        "Calibration in air: pixel 600.00, measured 780.0000, known 780.2500",
        "Calibration in nm air: pixel 600.00, measured 780.2000, known 780.4500",
        "Shift in air for this calibration point: 0.2500"};
    EXPECT_EQ(r.messages, expected);
}

TEST(CalEnter, RefusedInputsRecordNothing) {
    struct Case {
        const char* text;
        double col;
        bool deviceAnswers;
        const char* message;
        bool clearEntry;
    };
    // Half a column outside either edge is already refused. Only that refusal asks for the entry
    // to be cleared; after unreadable text or a silent device the text stays for another try.
    // "nan" is listed because common number parsers accept it.
    const Case cases[] = {
        {"780,45", 600, true, "Sorry, could not interpret text value entered.  Please try again.",
         false},
        {"", 600, true, "Sorry, could not interpret text value entered.  Please try again.", false},
        {"nan", 600, true, "Sorry, could not interpret text value entered.  Please try again.",
         false},
        {"780.45", 99.5, true, "Out of range", true},
        {"780.45", 1100.5, true, "Out of range", true},
        {"780.45", 600, false, "Unable to measure wavelength on device", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CalPoints p;
        const auto r = enterPoint(
            p, c.text, cycle(c.col), "nm vac",
            [&]() -> std::optional<DeviceReading> {
                if (c.deviceAnswers) return DeviceReading{1, 2};
                return std::nullopt;
            },
            toRaw, toUnits);
        EXPECT_FALSE(r.recorded);
        EXPECT_EQ(r.clearEntry, c.clearEntry);
        EXPECT_EQ(r.messages.back(), c.message);
        EXPECT_EQ(p.size(), 0u);
        // These lists are checked on their own: one filled before the refusal would be out of step
        // with the others from then on.
        EXPECT_TRUE(p.calibdevc.empty());
        EXPECT_TRUE(p.calibpkwidth.empty());
    }
    // The window's edges themselves are inside.
    CalPoints p;
    EXPECT_TRUE(enterPoint(p, "780", cycle(1100.0), "nm vac", device, toRaw, toUnits).recorded);
    EXPECT_TRUE(enterPoint(p, "780", cycle(100.0), "nm vac", device, toRaw, toUnits).recorded);
}

TEST(CalUnits, InstrumentWords) {
    const std::vector<std::string> unitlist{"nm vac", "nm air", "nm raw", "THz", "cm\u207B\u00B9"};
    const std::vector<std::string> devunitlist{"vac", "air", "raw", "thz", "num", "col"};
    // The two lists are paired by position: "nm air" is second in one, "air" second in the other.
    // A unit that is not listed falls back to "vac". The order of both lists therefore matters.
    EXPECT_EQ(devCalUnits("nm air", unitlist, devunitlist), "air");
    EXPECT_EQ(devCalUnits("THz", unitlist, devunitlist), "thz");
    EXPECT_EQ(devCalUnits("cm\u207B\u00B9", unitlist, devunitlist), "num");
    EXPECT_EQ(devCalUnits("furlongs", unitlist, devunitlist), "vac");
    EXPECT_EQ(pksCommand("air"), "MEAS,WL,air");
    // The word for wavenumbers is "num" in the calibration but "wav" in this command; "air" passes
    // unchanged.
    EXPECT_EQ(pksCommand("num"), "MEAS,WL,wav");
}

TEST(CalPks, ReadingFromReply) {
    // The number at the start counts, after any blanks, and the unit and line end behind it are
    // ignored. Without a number, or without a reply, the result is -1.0.
    EXPECT_EQ(pksReading(std::string("780.24151 nm vac\r\n")), 780.24151);
    EXPECT_EQ(pksReading(std::string("  384.2304")), 384.2304);
    EXPECT_EQ(pksReading(std::string("ERR no signal")), -1.0);
    EXPECT_EQ(pksReading(std::string("")), -1.0);
    EXPECT_EQ(pksReading(std::nullopt), -1.0);
}

} // namespace
