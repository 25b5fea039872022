/*
 * Checks the wavelength unit conversions against worked numbers and against each other. The tests
 * build an air state for 780 nm, take a raw wavelength to vacuum or air nanometres, THz or
 * wavenumber, and compare the result with a fixed figure or with a second route to the same value.
 * Raw is the middle step between two units, so round trips through it show that a conversion and
 * its inverse use the same air index.
 */
#include "analysis/units.h"

#include <gtest/gtest.h>

namespace {

AirState air780(double press, double temp = 20.0) {
    return AirState{nsmin1(780.0), press, temp};
}

TEST(Units, StandardRefractivityAt780nm) {
    EXPECT_NEAR(nsmin1(780.0), 0.000275158, 5e-10);
    // Refractivity falls towards the red.
    EXPECT_GT(nsmin1(633.0), nsmin1(780.0));
}

TEST(Units, InstrumentAirAtStandardConditionsIsStandardAir) {
    const AirState a = air780(1013.25);
    // At 1013.25 hPa and 20 C the two indices are equal, so their ratio is 1 and a raw wavelength
    // already is the air wavelength: 780 stays 780.
    EXPECT_NEAR(ntpvac(a), ntpair(a), 1e-15);
    EXPECT_NEAR(RawToAir(780.0, a), 780.0, 1e-9);
    EXPECT_NEAR(RawToVac(780.0, a), 780.210952, 5e-7);
}

TEST(Units, ConversionsAt1000hPa) {
    const AirState a = air780(1000.0);
    struct Case {
        const char* unit;
        double expected;
        double tol;
    } cases[] = {
        {kUnitVac, 780.208193, 5e-7}, {kUnitAir, 779.997242, 5e-7}, {kUnitTHz, 384.246744, 5e-7},
        {kUnitNum, 12817.0918, 5e-5}, {kUnitRaw, 780.0, 0.0},       {"bogus", 780.0, 0.0},
    };
    for (const Case& c : cases) {
        // An unknown unit such as "bogus" passes through as raw in both directions, hence its
        // expected 780 with zero tolerance.
        const double v = RawToUnits(780.0, c.unit, a);
        EXPECT_NEAR(v, c.expected, c.tol) << c.unit;
        EXPECT_NEAR(UnitsToRaw(v, c.unit, a), 780.0, 1e-9) << c.unit;
    }
    EXPECT_NEAR(RawToTHz(780.0, a), VacToTHz(RawToVac(780.0, a)), 1e-12);
    EXPECT_NEAR(RawToNum(780.0, a), VacToNum(RawToVac(780.0, a)), 1e-9);
}

TEST(Units, WavenumberRecognisedByFirstCharacter) {
    const AirState a = air780(1000.0);
    EXPECT_TRUE(isWavenumberUnit(kUnitNum));
    EXPECT_TRUE(isWavenumberUnit("cm-1"));
    EXPECT_FALSE(isWavenumberUnit("THz"));
    EXPECT_FALSE(isWavenumberUnit(""));
    EXPECT_DOUBLE_EQ(RawToUnits(780.0, "cm-1", a), RawToNum(780.0, a));
    EXPECT_STREQ(kUnitNum, "cm\xE2\x81\xBB\xC2\xB9");
}

TEST(Units, DifferencesChangeSignInFrequency) {
    const AirState a = air780(1000.0);
    // A longer wavelength means a lower frequency: 384.246744 THz * 0.001 / 780 gives 0.000492624,
    // with a minus sign.
    EXPECT_NEAR(dRawTodTHz(780.0, 0.001, a), -0.000492624, 5e-10);
    EXPECT_DOUBLE_EQ(dRawTodUnits(780.0, 0.001, kUnitTHz, a), dRawTodTHz(780.0, 0.001, a));
    EXPECT_NEAR(dRawTodUnits(780.0, 0.001, kUnitNum, a), -0.0164322, 5e-7);
    for (const char* u : {kUnitVac, kUnitAir, kUnitRaw})
        EXPECT_DOUBLE_EQ(dRawTodUnits(780.0, 0.001, u, a), 0.001) << u;
}

TEST(Units, UnitsToUnitsGoesThroughRaw) {
    const AirState a = air780(1000.0, 23.0);
    const double thz = UnitsToUnits(780.1, kUnitVac, kUnitTHz, a);
    // The speed of light is 299792.458 nm THz, so from vacuum to THz the air state must cancel
    // out.
    EXPECT_NEAR(thz, 299792.458 / 780.1, 1e-9);
    EXPECT_NEAR(UnitsToUnits(thz, kUnitTHz, kUnitVac, a), 780.1, 1e-9);
    EXPECT_NEAR(UnitsToUnits(780.1, kUnitAir, kUnitAir, a), 780.1, 1e-9);
}

TEST(Units, InstrumentIndexFollowsPressureAndTemperature) {
    const double n1 = ntpvac(nsmin1(780.0), 1000.0, 20.0);
    EXPECT_GT(ntpvac(nsmin1(780.0), 1010.0, 20.0), n1);
    EXPECT_LT(ntpvac(nsmin1(780.0), 1000.0, 25.0), n1);
}

TEST(Units, DisplayMultiplierScalesWavelengthsAndDividesFrequencies) {
    const AirState a = air780(1000.0);
    EXPECT_DOUBLE_EQ(RawTowmvUnits(780.0, kUnitVac, 2.0, a), 2.0 * RawToVac(780.0, a));
    EXPECT_DOUBLE_EQ(RawTowmvUnits(780.0, kUnitRaw, 2.0, a), 1560.0);
    // The multiplier acts on the wavelength, so a frequency is divided by it: 2 gives half the THz
    // value.
    EXPECT_DOUBLE_EQ(RawTowmvUnits(780.0, kUnitTHz, 2.0, a), 0.5 * RawToTHz(780.0, a));
    EXPECT_DOUBLE_EQ(RawTowmvUnits(780.0, kUnitNum, 2.0, a), 0.5 * RawToNum(780.0, a));
    EXPECT_DOUBLE_EQ(RawTowmvUnits(780.0, kUnitAir, 1.0, a), RawToAir(780.0, a));
}

} // namespace
