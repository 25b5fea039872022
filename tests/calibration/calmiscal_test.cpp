// The procedure against an emulator whose true dispersion is off the stored
// scale: points at known wavelengths, each paired with the spot's true column
// (emu,truth), bring a further wavelength to the truth; the adopted scale is
// stored and read back. The stored scale alone, without the cycle's drift and
// reference corrections, is far off at first.
#include <cmath>
#include <sstream>

#include <gtest/gtest.h>

#include "analysis/scale.h"
#include "calibration/calfit.h"
#include "calibration/calstore.h"
#include "core/wmv.h"
#include "device/wavemeter.h"
#include "support/orvemu_process.h"
#include "support/qt_app.h"

namespace {

struct Truth {
    double vac = 0, col = 0, row = 0, temp = 0, press = 0;
};

// The first command retunes the emulator and the second reads the state that follows from it, so
// their order matters. The emulator stays at this wavelength after the call. The reply is five
// numbers split by white space, read in the order of Truth's fields; a number that is absent
// leaves its field at 0.
Truth truthAt(const OrvemuProcess& emu, double vac) {
    emu.command("emu,wavelength," + std::to_string(vac));
    std::istringstream in(emu.command("emu,truth"));
    Truth t;
    in >> t.vac >> t.col >> t.row >> t.temp >> t.press;
    return t;
}

TEST(CalMiscal, ThreePointsBringTheReadingToTruth) {
    ensureQtApp();
    OrvemuProcess emu(1, {"--miscal", "3"});
    ASSERT_TRUE(emu.ok());
    Wmv v;
    v.ip = "127.0.0.1";
    v.port = emu.port();
    v.timeout_multiplier = 0.2;
    Wavemeter wm(v);
    wm.connect(*v.ip, v.port);
    // This fills the record the wavemeter was built on: v.qcal and v.scal, used below as the old
    // scale, are set nowhere before it.
    wm.geteeprom(false);
    const Truth t0 = truthAt(emu, 780.0);
    v.press = t0.press;
    v.t1longav = t0.temp;
    // Turns a column into raw wavelength on the given scale, then into vacuum nanometres. The
    // scale is a parameter so that the old and the adopted coefficients are judged by the same
    // route.
    const auto reading = [&](const std::vector<double>& qcal, double col) {
        return wm.RawToUnits(scalex(qcal, col), "nm vac");
    };
    // Lies between the points at 777.0 and 781.5 and is not one of them, so the final check tests
    // the fitted curve and not a value the fit was given.
    const double check = 779.2;
    const Truth tc = truthAt(emu, check);
    const double before = reading(v.qcal, tc.col) - check;
    std::cout << "before: " << before * 1000 << " pm\n";
    // The stored scale has to be wrong by more than 1.5 pm, or the limit of 0.3 pm at the end
    // would prove nothing.
    EXPECT_GT(std::fabs(before), 1.5e-3);

    CalPoints p;
    // Five points are one more than a cubic has coefficients, so even the highest order is a
    // least-squares fit and need not pass through each point.
    for (double vac : {772.5, 777.0, 781.5, 786.0, 790.5}) {
        const Truth t = truthAt(emu, vac);
        ASSERT_GT(t.col, v.colstart);
        ASSERT_LT(t.col, v.colstart + v.ncols);
        const double raw = wm.UnitsToRaw(vac, "nm vac");
        p.calibc.push_back(t.col);
        p.calibm.push_back(t.col);
        p.calibrows.push_back(t.row);
        p.calibo.push_back(scalex(v.qcal, t.col));
        p.calibk.push_back(raw);
        // Known minus measured: positive where the old scale reads too low.
        p.calibr.push_back(raw - p.calibo.back());
        p.calibpkwidth.push_back(3.0);
        // No device is asked here; the truth fills these two lists so that they stay as long as
        // the others.
        p.calibdevc.push_back(t.col);
        p.calibdevk.push_back(vac);
    }
    Coeffs qcal{}, scal{};
    for (std::size_t i = 0; i < 4 && i < v.qcal.size(); ++i)
        qcal[i] = v.qcal[i];
    for (std::size_t i = 0; i < 4 && i < v.scal.size(); ++i)
        scal[i] = v.scal[i];
    Candidate cand{qcal, scal};
    const auto fit = DoCalFit(p, v.ncols, qcal, scal, cand);
    ASSERT_TRUE(fit.fitted);
    CheckInputs in;
    in.candidate = cand.newcalib;
    in.colstart = v.colstart;
    in.ncols = v.ncols;
    in.maxorder = 3;
    in.sensorwidth = v.sensorwidth;
    in.pixelsize = v.pixelsize;
    in.focal = v.focal;
    in.grating = v.grating;
    const auto chk = CheckOrder(p, in);
    std::cout << "order " << fit.order << ", coverage " << chk.coverage << "%, recommended "
              << chk.recommended << "\n"
              << chk.text << "\n";
    // The fit is made again at the order the check recommends, capped at cubic because Coeffs has
    // four places.
    const auto adopted = DoPolyFit(p, std::min(chk.recommended, 3), qcal, scal);
    ASSERT_TRUE(adopted);
    // The record must hold the adopted scale before SaveCal runs, and reading() below takes it
    // from there too.
    v.qcal.assign(adopted->newcalib.begin(), adopted->newcalib.end());
    v.scal.assign(adopted->newcalibs.begin(), adopted->newcalibs.end());
    const double after = reading(v.qcal, tc.col) - check;
    std::cout << "after: " << after * 1000 << " pm\n";
    EXPECT_LT(std::fabs(after), 0.3e-3);
    ASSERT_EQ(SaveCal(wm, v, p, adopted->newcalib, ::testing::TempDir()), "");
    // Read back from the instrument: the adopted coefficients.
    Wmv back;
    // A fresh record on a second connection: the values compared below can only come from the
    // instrument, not from what v still holds.
    back.ip = v.ip;
    back.port = v.port;
    back.timeout_multiplier = 0.2;
    Wavemeter wm2(back);
    wm2.connect(*back.ip, back.port);
    wm2.geteeprom(false);
    ASSERT_GE(back.qcal.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        // The tolerance is relative because the coefficients differ by many powers of ten. A
        // coefficient of exactly 0 gets a tolerance of 0 and must come back as 0.
        EXPECT_NEAR(back.qcal[i], v.qcal[i], std::fabs(v.qcal[i]) * 1e-9);
        EXPECT_NEAR(back.scal[i], v.scal[i], std::fabs(v.scal[i]) * 1e-9);
    }
}

} // namespace
