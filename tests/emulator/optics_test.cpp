// The emulator's own optics: Ciddor's air index, the grating and camera, and
// the factory calibration cubic fitted to them. Expected values are worked out
// by hand from published formulas (Edlen 1966, Birch and Downs 1993) and from
// the grating equation, not from the code under test.
#include "air_index.h"
#include "dispersion.h"

#include <gtest/gtest.h>

#include <cmath>

using orvemu::AirConditions;

namespace {

TEST(EmulatorAirIndex, StandardDryAirAgreesWithEdlen) {
    // Edlen 1966 standard air (15 degC, 101325 Pa, dry, 300 ppm CO2) at 780 nm:
    // 1e-8 * (8342.13 + 2406030 / (130 - s2) + 15997 / (38.9 - s2)), s2 = (1/0.78)^2.
    EXPECT_NEAR(orvemu::airRefractivity(780.0, AirConditions{1013.25, 15.0, 0.0, 300.0}),
                2.7516431e-4, 2e-8);
    // At 633 nm: 2.765174e-4 by the same formula.
    EXPECT_NEAR(orvemu::airRefractivity(633.0, AirConditions{1013.25, 15.0, 0.0, 300.0}),
                2.765174e-4, 2e-8);
}

TEST(EmulatorAirIndex, HumidityLowersTheIndexAsBirchAndDownsSay) {
    // Water vapour: -pw * (3.7345 - 0.0401 s2) * 1e-10 with pw in Pa; 50 % at
    // 20 degC is pw = 1169.6 Pa: -4.29e-7 at 780 nm.
    const double dry = orvemu::airRefractivity(780.0, AirConditions{1013.25, 20.0, 0.0, 400.0});
    const double moist = orvemu::airRefractivity(780.0, AirConditions{1013.25, 20.0, 0.5, 400.0});
    EXPECT_NEAR(moist - dry, -4.29e-7, 1e-8);
}

TEST(EmulatorAirIndex, RefractivityFollowsTheGasDensity) {
    // Nearly an ideal gas: (n - 1) scales with P / T; 1000 hPa and 22 degC
    // against 1013.25 hPa and 15 degC: (1000 / 1013.25) * (288.15 / 295.15).
    const double std = orvemu::airRefractivity(780.0, AirConditions{1013.25, 15.0, 0.0, 400.0});
    const double here = orvemu::airRefractivity(780.0, AirConditions{1000.0, 22.0, 0.0, 400.0});
    EXPECT_NEAR(here / std, 0.963517, 3e-4);
}

TEST(EmulatorAirIndex, VacuumAndAirWavelengthsConvertBothWays) {
    const AirConditions air{987.0, 23.7, 0.0, 400.0};
    for (double vac : {770.0, 780.241209, 792.0}) {
        const double a = orvemu::vacuumToAir(vac, air);
        EXPECT_NEAR(vac - a, vac * 2.65e-4, vac * 1e-5) << vac;
        EXPECT_NEAR(orvemu::airToVacuum(a, air), vac, 1e-10) << vac;
    }
}

TEST(EmulatorGrating, AxisColumnFollowsTheGratingEquation) {
    // sin(40.7738 deg) + sin(48.8503 deg) = 1800/mm * lambda: 781.148479 nm.
    EXPECT_NEAR(orvemu::airWavelengthAtColumn(1296.0), 781.148479, 1e-6);
    // Linear dispersion there: -cos(beta) * pixel / (lines * f) = -0.00876021 nm per column.
    EXPECT_NEAR(orvemu::airWavelengthAtColumn(1296.5) - orvemu::airWavelengthAtColumn(1295.5),
                -0.00876021, 2e-7);
    // Beyond the grating's reach there is no column.
    EXPECT_TRUE(std::isnan(orvemu::columnOfAirWavelength(1200.0)));
}

TEST(EmulatorGrating, RangeMatchesTheInstrumentsUsualScale) {
    // The usual scale 792.294203 - 0.00844491786 x - 1.2002195e-07 x^2 at x = 0, 1296, 2592.
    EXPECT_NEAR(orvemu::airWavelengthAtColumn(0.0), 792.294203, 0.003);
    EXPECT_NEAR(orvemu::airWavelengthAtColumn(1296.0), 781.147998, 0.003);
    EXPECT_NEAR(orvemu::airWavelengthAtColumn(2592.0), 769.598613, 0.003);
    for (double nm : {770.0, 775.5, 781.0, 792.0})
        EXPECT_NEAR(orvemu::airWavelengthAtColumn(orvemu::columnOfAirWavelength(nm)), nm, 1e-10);
}

TEST(EmulatorGrating, FactoryCalibrationIsACubicApproximation) {
    const auto& q = orvemu::factoryQcal();
    ASSERT_EQ(q.size(), 4u);
    double worst = 0.0;
    for (int c = 0; c <= 2592; c += 3)
        worst =
            std::max(worst, std::fabs(orvemu::polynomial(q, c) - orvemu::airWavelengthAtColumn(c)));
    // Close to the optics, but not their exact copy.
    EXPECT_LT(worst, 0.05e-3);
    EXPECT_GT(worst, 0.005e-3);
}

TEST(EmulatorGrating, FitRecoversAnExactCubic) {
    std::vector<double> x, y;
    for (int c = 0; c <= 2592; c += 16) {
        x.push_back(c);
        y.push_back(790.5 - 0.0085 * c - 1.1e-7 * c * c + 3e-12 * c * c * c);
    }
    const auto q = orvemu::fitPolynomial(x, y, 3);
    ASSERT_EQ(q.size(), 4u);
    EXPECT_NEAR(q[0], 790.5, 1e-9);
    EXPECT_NEAR(q[1], -0.0085, 1e-12);
    EXPECT_NEAR(q[2], -1.1e-7, 1e-15);
    EXPECT_NEAR(q[3], 3e-12, 1e-18);
}

TEST(EmulatorGrating, MiscalibrationBendsTheStoredScaleBySoManyPicometres) {
    const auto& f = orvemu::factoryQcal();
    const auto s = orvemu::storedQcal(20.0);
    // The true dispersion minus the stored scale: -20 pm at column 0, +20 pm at the end.
    EXPECT_NEAR(orvemu::polynomial(f, 0) - orvemu::polynomial(s, 0), -0.020, 1e-9);
    EXPECT_NEAR(orvemu::polynomial(f, 2591) - orvemu::polynomial(s, 2591), 0.020, 1e-9);
    EXPECT_NEAR(orvemu::polynomial(f, 1295.5) - orvemu::polynomial(s, 1295.5), 0.0, 1e-9);
    EXPECT_NEAR(orvemu::polynomial(f, 647.75) - orvemu::polynomial(s, 647.75), -0.0025, 1e-9);
    EXPECT_EQ(orvemu::storedQcal(0.0), f);
}

} // namespace
