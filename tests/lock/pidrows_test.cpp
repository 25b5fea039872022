// The lock dialog's rows as data: limits, field parsing and formatting, the
// instrument's lock commands and unit codes.
#include "analysis/units.h"
#include "lock/lockunits.h"
#include "lock/pidrows.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct LimitCase {
    PidRow row;
    double typed;
    double stored;
};

TEST(PidRows, LimitsPerRow) {
    const LimitCase cases[] = {
        {PidRow::Output, 3.0, 2.5},     {PidRow::Output, -3.0, -2.5},
        {PidRow::Output, 1.0, 1.0},     {PidRow::Setpoint, 780.123456789, 780.123456789},
        {PidRow::Setpoint, -5.0, -5.0}, {PidRow::Gain, 1e5, 1e5},
        {PidRow::Gain, -200.0, -200.0}, {PidRow::Kp, 1.7, 1.0},
        {PidRow::Kp, -0.1, 0.0},        {PidRow::Ki, 0.3, 0.3},
        {PidRow::Ki, 2.0, 1.0},         {PidRow::Kd, -1.0, 0.0},
        {PidRow::Vmax, 0.0, 0.1},       {PidRow::Vmax, 3.0, 2.5},
        {PidRow::Vmax, 0.1, 0.1},       {PidRow::Vzero, -2.6, -2.5},
        {PidRow::Vzero, 2.6, 2.5},      {PidRow::Vmin, -9.0, -2.5},
        {PidRow::Vmin, 2.0, 2.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(limitPidRow(pidRow(c.row), c.typed), c.stored)
            << pidRow(c.row).label << " typed " << c.typed;
}

TEST(PidRows, LabelsFieldsAndInstrumentNamesInDialogOrder) {
    const auto& rows = pidRows();
    const char* labels[] = {
        "Output (V)", "Setpoint \xCE\xBBo", "Gain (V/unit)", "Kp", "Ki", "Kd", "Vmax", "Vzero",
        "Vmin"};
    const char* names[] = {nullptr, "set", "gain", "kp", "ki", "kd", "max", "offset", "min"};
    // Each row's field is the one its label names: give each field its own value.
    PID pid;
    pid.output = 1;
    pid.setpoint = 2;
    pid.gain = 3;
    pid.kp = 4;
    pid.ki = 5;
    pid.kd = 6;
    pid.vmax = 7;
    pid.vzero = 8;
    pid.vmin = 9;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_STREQ(rows[i].label, labels[i]);
        if (names[i])
            EXPECT_STREQ(rows[i].devName, names[i]);
        else
            EXPECT_EQ(rows[i].devName, nullptr);
        EXPECT_EQ(pid.*(rows[i].field), static_cast<double>(i + 1)) << labels[i];
    }
}

TEST(PidRows, FieldTextThatIsNoNumber) {
    for (const char* t :
         {"", "   ", "abc", "1.5x", "nan", "NaN", "inf", "-inf", "1e400", "0x", "1,5", "--1"})
        EXPECT_FALSE(parsePidField(t).has_value()) << '"' << t << '"';
    EXPECT_EQ(parsePidField(" 0.5 "), 0.5);
    EXPECT_EQ(parsePidField("-2.5"), -2.5);
    EXPECT_EQ(parsePidField("1e-3"), 0.001);
    EXPECT_EQ(parsePidField("780.241209"), 780.241209);
}

TEST(PidRows, FieldAndCommandTexts) {
    EXPECT_EQ(formatPidField(780.2412093), "780.241");
    EXPECT_EQ(formatPidField(0.1), "0.1");
    EXPECT_EQ(formatPidField(2.5), "2.5");
    EXPECT_EQ(formatPidField(100.0), "100");
    EXPECT_EQ(formatPidOutput(1.25), "1.250");
    EXPECT_EQ(formatPidOutput(-0.0004), "-0.000");
    EXPECT_EQ(pidParamCommand("kp", 0.5), "pid,kp,0.500000\n");
    EXPECT_EQ(pidParamCommand("set", 780.2412345678), "pid,set,780.241235\n");
    EXPECT_TRUE(pidAcknowledged("OK\n"));
    EXPECT_TRUE(pidAcknowledged("pid OK"));
    EXPECT_FALSE(pidAcknowledged("ERR bad value\n"));
    EXPECT_FALSE(pidAcknowledged(""));
}

TEST(PidRows, CopyTakesTheUnitFreeValuesOnly) {
    PID a(0.3, 0.4, 0.5, -1.0, 0.5, 2.0, 250.0);
    a.setpoint = 780.1;
    a.output = 1.7;
    a.enabled = true;
    a.ITerm = 0.9;
    PID b;
    b.setpoint = 384.0; // the other controller's own unit
    b.gain = -200.0;
    copyPidUnitFreeParams(a, b);
    EXPECT_EQ(b.kp, 0.3);
    EXPECT_EQ(b.ki, 0.4);
    EXPECT_EQ(b.kd, 0.5);
    EXPECT_EQ(b.vmin, -1.0);
    EXPECT_EQ(b.vzero, 0.5);
    EXPECT_EQ(b.vmax, 2.0);
    EXPECT_EQ(b.gain, -200.0);
    EXPECT_EQ(b.setpoint, 384.0);
    EXPECT_EQ(b.output, 1.7);
    EXPECT_FALSE(b.enabled);
    EXPECT_EQ(b.ITerm, 0.0);
}

// A setpoint field shows the number in full: its text reads back as the same
// number (0.46 GHz is lost when a THz setpoint is rounded to six digits).
TEST(PidRows, SetpointTextReadsBackExactly) {
    for (double v :
         {780.0, 780.25, 384.2304844681234, 780.24378912345678, 12820.51282051282, 1e-3, -2.5}) {
        const std::string t = formatPidSetpoint(v);
        const auto back = parsePidField(t);
        ASSERT_TRUE(back) << t;
        EXPECT_EQ(*back, v) << t;
    }
    EXPECT_EQ(formatPidSetpoint(780.25), "780.25");
    EXPECT_EQ(formatPidSetpoint(384.0), "384");
}

// The loop works in vacuum nm. Converted to any display unit and back, a gain
// gives the same error voltage for the same offset of the laser, in the same
// direction: in THz and cm^-1 the gain changes sign with the slope.
TEST(LockUnits, GainInEveryUnitGivesTheSameErrorForTheSameOffset) {
    const AirState air{2.7e-4, 990.0, 23.0};
    const double sp = 780.2437;                          // vacuum nm
    const double gain = 100.0;                           // V per vacuum nm
    const double offset = 0.001;                         // 1 pm longer than the setpoint
    const double expected = gain * (sp - (sp + offset)); // -0.1 V
    struct Case {
        std::string unit;
        int slopeSign;
    } cases[] = {{kUnitVac, 1}, {kUnitAir, 1}, {kUnitRaw, 1}, {kUnitTHz, -1}, {kUnitNum, -1}};
    for (const Case& c : cases) {
        const double g = lockGainToUnits(gain, sp, c.unit, air);
        EXPECT_EQ(g > 0 ? 1 : -1, c.slopeSign) << c.unit;
        const double err =
            g * (lockToUnits(sp, c.unit, air) - lockToUnits(sp + offset, c.unit, air));
        // (the shown gain is the slope at the setpoint: 1 pm is 1e-6 of it)
        EXPECT_NEAR(err, expected, 1e-5 * std::fabs(expected)) << c.unit;
        EXPECT_NEAR(lockGainFromUnits(g, sp, c.unit, air), gain, 1e-12 * gain) << c.unit;
        EXPECT_NEAR(lockFromUnits(lockToUnits(sp, c.unit, air), c.unit, air), sp, 1e-12 * sp)
            << c.unit;
    }
    // The loop measures raw readings as vacuum nm, as the vacuum unit shows them.
    EXPECT_DOUBLE_EQ(lockFromRaw(780.0, air), RawToVac(780.0, air));
}

TEST(LockUnits, CodesMatchDisplayUnitsByPosition) {
    EXPECT_EQ(codeOfDisplayUnit("nm vac"), "vac");
    EXPECT_EQ(codeOfDisplayUnit("nm air"), "air");
    EXPECT_EQ(codeOfDisplayUnit("nm raw"), "raw");
    EXPECT_EQ(codeOfDisplayUnit("THz"), "thz");
    EXPECT_EQ(codeOfDisplayUnit("cm\u207B\u00B9"), "num");
    EXPECT_EQ(codeOfDisplayUnit("pm"), std::nullopt);
    EXPECT_EQ(displayUnitOfCode("thz"), "THz");
    EXPECT_EQ(displayUnitOfCode("col"), std::nullopt);
    EXPECT_EQ(deviceUnitIndex("col"), 5);
    EXPECT_EQ(deviceUnitIndex("air"), 1);
    EXPECT_EQ(deviceUnitIndex("VAC"), std::nullopt);
}

} // namespace
