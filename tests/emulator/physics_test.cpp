// The emulated scene seen through the sensor: wavelength scale, exposure,
// reference spot and temperature drift.
#include "dispersion.h"
#include "emu_helpers.h"
#include "instrument.h"

#include "analysis/scale.h"
#include "analysis/sensor_timing.h"
#include "analysis/units.h"

#include <gtest/gtest.h>

using orvemu::Instrument;

namespace {

// Column of the spot found in a 20 x 20 patch around (col, row): the rows
// summed, then a log-parabola, averaged over several exposures.
double fittedColumn(Instrument& inst, double col, double row, int frames = 8) {
    const int c0 = static_cast<int>(col) - 10, r0 = (static_cast<int>(row) - 10) & ~1;
    EXPECT_EQ(
        inst.execute("cam,fov," + std::to_string(r0) + "," + std::to_string(c0) + ",19,19").bytes,
        "OK\n");
    double sum = 0;
    for (int k = 0; k < frames; ++k) {
        const auto px = emutest::decodePixels(inst.execute("cam,bsnap").bytes);
        std::vector<double> cols(20, 0.0);
        for (int r = 0; r < 20; ++r)
            for (int c = 0; c < 20; ++c)
                cols[c] += px[r * 20 + c];
        sum += c0 + emutest::peakPosition(cols, 20 * orvemu::kDarkLevel);
    }
    return sum / frames;
}

// Background-subtracted signal of the line summed over the 2-row window.
double lineSignal(Instrument& inst, double col, int frames) {
    double total = 0;
    for (int k = 0; k < frames; ++k) {
        const auto px = emutest::decodePixels(inst.execute("sfi").bytes);
        for (int c = static_cast<int>(col) - 6; c <= static_cast<int>(col) + 6; ++c)
            total += px[c] - orvemu::kDarkLevel;
    }
    return total / frames;
}

// Column where the factory scale gives raw (bisection on scalex).
double scaleColumn(double raw) {
    double lo = 0, hi = 2591;
    for (int i = 0; i < 100; ++i) {
        const double mid = 0.5 * (lo + hi);
        (scalex(orvemu::factoryQcal(), mid) > raw ? lo : hi) = mid;
    }
    return 0.5 * (lo + hi);
}

// The spot lands where the grating puts the wavelength in the instrument's
// air (Ciddor index); the application's stored cubic and its mid-range air
// index approximate that to within 0.1 pm (0.012 columns).
TEST(EmulatorPhysics, SpotColumnFollowsTheApplicationsScale) {
    Instrument inst(emutest::quietConfig());
    const WaveRange range = waverange(orvemu::factoryQcal(), 0, 2591);
    const AirState air{nsmin1(0.5 * (range.minlambda + range.maxlambda)), 1000.0, 21.5};
    for (double vac : {780.241209, 771.0, 775.0, 785.5, 791.5}) {
        ASSERT_EQ(inst.execute("emu,wavelength," + std::to_string(vac)).bytes, "OK\n");
        const double expected = scaleColumn(VacToRaw(vac, air));
        const auto st = inst.sceneState();
        EXPECT_NEAR(st.lineCol, expected, 0.012) << vac;
        EXPECT_NEAR(fittedColumn(inst, st.lineCol, st.lineRow), expected, 0.04) << vac;
    }
}

TEST(EmulatorPhysics, ColumnMovesByTheScaleForATenthOfANanometre) {
    Instrument inst(emutest::quietConfig());
    const double c1 = fittedColumn(inst, inst.sceneState().lineCol, 1000.3);
    ASSERT_EQ(inst.execute("emu,wavelength,780.341209").bytes, "OK\n");
    const double c2 = fittedColumn(inst, inst.sceneState().lineCol, 1000.3);
    // d(lambda)/d(col) of the scale near column 1400 is about -0.0088 nm: ~ -11.3 columns.
    const double slope =
        (scalex(orvemu::factoryQcal(), c1 + 0.5) - scalex(orvemu::factoryQcal(), c1 - 0.5));
    const double vacPerRaw = 780.241209 / inst.sceneState().rawnm;
    EXPECT_NEAR(c2 - c1, 0.1 / vacPerRaw / slope, 0.05);
    EXPECT_LT(c2 - c1, -11.0);
}

TEST(EmulatorPhysics, SignalScalesWithExposureUntilSaturation) {
    Instrument inst(emutest::quietConfig());
    ASSERT_EQ(inst.execute("emu,power,0.005").bytes, "OK\n");
    const double col = inst.sceneState().lineCol;
    const long sw1 = tms_to_sw(1.0, 2591), sw100 = tms_to_sw(100.0, 2591);
    inst.execute("cam,time," + std::to_string(sw1));
    const double s1 = lineSignal(inst, col, 200);
    inst.execute("cam,time," + std::to_string(2 * sw1));
    const double s2 = lineSignal(inst, col, 200);
    inst.execute("cam,time," + std::to_string(sw100));
    const double s100 = lineSignal(inst, col, 20);
    const double e1 = sw_to_tms(sw1, 2591), e2 = sw_to_tms(2 * sw1, 2591),
                 e100 = sw_to_tms(sw100, 2591);
    EXPECT_NEAR(s2 / s1, e2 / e1, 0.1 * e2 / e1);
    EXPECT_NEAR(s100 / s1, e100 / e1, 0.08 * e100 / e1);

    // 400 ms at full power saturates the line at 4095.
    ASSERT_EQ(inst.execute("emu,power,0.5").bytes, "OK\n");
    inst.execute("cam,time," + std::to_string(tms_to_sw(400.0, 2591)));
    const auto px = emutest::decodePixels(inst.execute("sfi").bytes);
    EXPECT_EQ(px[static_cast<int>(std::lround(col))], 4095);

    // The gain presets multiply the signal: x4 against x1.
    ASSERT_EQ(inst.execute("emu,power,0.05").bytes, "OK\n");
    inst.execute("cam,time," + std::to_string(sw1));
    const double g1 = lineSignal(inst, col, 30);
    inst.execute("cam,gain,0,0,32");
    const double g4 = lineSignal(inst, col, 30);
    EXPECT_NEAR(g4 / g1, 4.0, 0.2);
}

TEST(EmulatorPhysics, ReferenceSpotSitsAtTheStoredRowAndColumn) {
    Instrument inst(emutest::quietConfig());
    const double col = fittedColumn(inst, 1650.0, 1400.0);
    EXPECT_NEAR(col, 1650.0, 0.05);
    // Its row: the brightest row of the patch.
    inst.execute("cam,fov,1390,1640,19,19");
    const auto px = emutest::decodePixels(inst.execute("cam,bsnap").bytes);
    int best = 0, bestVal = 0;
    for (int r = 0; r < 20; ++r)
        if (px[r * 20 + 10] > bestVal) {
            bestVal = px[r * 20 + 10];
            best = 1390 + r;
        }
    EXPECT_NEAR(best, 1400, 1);
    // Revision 1 has no reference laser.
    auto cfg = emutest::quietConfig();
    cfg.serial = "W1001101140601";
    Instrument rev1(cfg);
    rev1.execute("cam,fov,1390,1640,19,19");
    for (auto v : emutest::decodePixels(rev1.execute("cam,bsnap").bytes))
        ASSERT_LT(v, 200);
}

TEST(EmulatorPhysics, TemperatureStepMovesBothSpotsAsTheStoredCoefficientsSay) {
    Instrument inst(emutest::quietConfig());
    // Columns of both spots, and the column the application's scale gives the
    // laser's raw wavelength (which moves a little with the air index).
    struct Cols {
        double line, ref, scale;
    };
    auto columns = [&] {
        const auto st = inst.sceneState();
        return Cols{fittedColumn(inst, st.lineCol, st.lineRow),
                    fittedColumn(inst, st.refCol, st.refRow), scaleColumn(st.rawnm)};
    };
    const Cols before = columns();
    ASSERT_EQ(inst.execute("emu,temp,26.5").bytes, "OK\n");
    const Cols after = columns();
    // The factory coefficients (ntco -0.8, dtco -0.12 columns/K): the line moves
    // 0.8 columns/K, the reference spot 0.68.
    EXPECT_NEAR((after.line - after.scale) - (before.line - before.scale), 4.0, 0.1);
    EXPECT_NEAR(after.ref - before.ref, 3.4, 0.1);

    // With stored coefficients the correction the application applies cancels the drift:
    // column + (rcol - reference) + dtco * (T - ctemp) stays on the scale's column.
    ASSERT_EQ(inst.execute("set,ntco,-1.0").bytes, "OK\n");
    ASSERT_EQ(inst.execute("set,dtco,0.2").bytes, "OK\n");
    ASSERT_EQ(inst.execute("emu,temp,21.5").bytes, "OK\n");
    const Cols cold = columns();
    ASSERT_EQ(inst.execute("emu,temp,26.5").bytes, "OK\n");
    const Cols warm = columns();
    EXPECT_NEAR((warm.line - warm.scale) - (cold.line - cold.scale), 5.0, 0.1);
    EXPECT_NEAR(warm.ref - cold.ref, 6.0, 0.1);
    EXPECT_NEAR(cold.line + (1650.0 - cold.ref) + 0.2 * (21.5 - 21.5), cold.scale, 0.1);
    EXPECT_NEAR(warm.line + (1650.0 - warm.ref) + 0.2 * (26.5 - 21.5), warm.scale, 0.1);
    // Without the reference: column + ntco * (T - ctemp) stays on the scale's column.
    EXPECT_NEAR(warm.line - 1.0 * (26.5 - 21.5), warm.scale, 0.1);
}

TEST(EmulatorPhysics, ShiftMovesBothSpotsAndTheOwnReadingIgnoresIt) {
    Instrument inst(emutest::quietConfig());
    const double raw0 = *inst.ownReading("raw");
    const auto st0 = inst.sceneState();
    ASSERT_EQ(inst.execute("emu,shift,3.5").bytes, "OK\n");
    const auto st1 = inst.sceneState();
    EXPECT_DOUBLE_EQ(st1.lineCol - st0.lineCol, 3.5);
    EXPECT_DOUBLE_EQ(st1.refCol - st0.refCol, 3.5);
    EXPECT_NEAR(*inst.ownReading("raw"), raw0, 0.0003);
    EXPECT_NEAR(*inst.ownReading("vac"), 780.241209, 0.0004);
}

TEST(EmulatorPhysics, OwnPidPullsTheLaserToItsSetpoint) {
    Instrument inst(emutest::quietConfig());
    ASSERT_EQ(inst.execute("pid,set,780.242000").bytes, "OK\n");
    ASSERT_EQ(inst.execute("pid,gain,100").bytes, "OK\n");
    ASSERT_EQ(inst.execute("pid,kp,1.0").bytes, "OK\n");
    ASSERT_EQ(inst.execute("pid,ki,20.0").bytes, "OK\n");
    ASSERT_EQ(inst.execute("pid,max,2.5").bytes, "OK\n");
    ASSERT_EQ(inst.execute("pid,min,0").bytes, "OK\n");
    ASSERT_EQ(inst.execute("run,3").bytes, "OK\n");
    for (int i = 0; i < 400; ++i) // virtual time: each exposure of a row advances the clock
        inst.execute("sfi");
    EXPECT_NEAR(inst.sceneState().vacnm, 780.242, 0.0003);
    EXPECT_GT(inst.dacVolts(), 1.25);
    ASSERT_EQ(inst.execute("run,0").bytes, "OK\n");
}

} // namespace

namespace {

// The application's chain: line and reference columns from the sensor, the
// reference and drift corrections, the stored scale, then the air index at
// the instrument's own temperature and pressure readings.
TEST(EmulatorPhysics, ApplicationsChainReadsTheTrueWavelengthBack) {
    auto cfg = emutest::quietConfig();
    cfg.scene.tempBase = 23.7; // away from the calibration temperature
    cfg.scene.pressBase = 987.0;
    Instrument inst(cfg);
    ASSERT_EQ(inst.execute("set,dtco,0.15").bytes, "OK\n");
    ASSERT_EQ(inst.execute("emu,shift,2.25").bytes, "OK\n");
    const WaveRange range = waverange(orvemu::factoryQcal(), 0, 2591);
    const double nair = nsmin1(0.5 * (range.minlambda + range.maxlambda));
    for (double vac : {780.241209, 776.5, 789.1}) {
        ASSERT_EQ(inst.execute("emu,wavelength," + std::to_string(vac)).bytes, "OK\n");
        const auto st = inst.sceneState();
        const double line = fittedColumn(inst, st.lineCol, st.lineRow, 16);
        const double ref = fittedColumn(inst, st.refCol, st.refRow, 16);
        const double temp = std::stod(inst.execute("tavg").bytes);
        const double press = std::stod(inst.execute("pressure,%f").bytes);
        const double col = line + (1650.0 - ref) + 0.15 * (temp - 21.5);
        const double raw = scalex(orvemu::factoryQcal(), col);
        EXPECT_NEAR(RawToVac(raw, AirState{nair, press, temp}), vac, 0.0003) << vac;
        // The instrument's own reading agrees as well.
        EXPECT_NEAR(*inst.ownReading("vac"), vac, 0.0003) << vac;
    }
}

} // namespace

namespace {

// With --miscal the spots stay where the optics put them and the stored scale
// is off: by +PM pm near column 0 and -PM pm near the last column.
TEST(EmulatorPhysics, MiscalibrationPutsTheStoredScaleOffBySoManyPicometres) {
    auto cfg = emutest::quietConfig();
    cfg.scene.miscalPm = 20.0;
    Instrument inst(cfg);
    Instrument exact(emutest::quietConfig());
    EXPECT_NE(inst.execute("get,qcal").bytes, exact.execute("get,qcal").bytes);
    const struct { double vac, offPm; } cases[] = {{792.48, 20.0}, {781.35, 0.0}, {769.85, -20.0}};
    for (const auto& c : cases) {
        ASSERT_EQ(inst.execute("emu,wavelength," + std::to_string(c.vac)).bytes, "OK\n");
        ASSERT_EQ(exact.execute("emu,wavelength," + std::to_string(c.vac)).bytes, "OK\n");
        const auto st = inst.sceneState();
        EXPECT_DOUBLE_EQ(st.lineCol, exact.sceneState().lineCol);
        const double stored = scalex(orvemu::storedQcal(20.0), st.lineCol);
        EXPECT_NEAR((stored - st.rawnm) * 1e3, c.offPm, 1.0) << c.vac;
    }
}

} // namespace
