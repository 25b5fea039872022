// Accuracy after a calibration: the emulator's stored scale is 3 pm off its
// own optics (orvemu --miscal 3). The program's calibration procedure
// (src/calibration: a point entered from the cycle's results at each of five
// known wavelengths, the refit, the plausibility check with its recommended
// order, the adopted candidate stored on the instrument) brings the reading
// back; the cycle's reading (2-D mode, reference and temperature corrections
// on) is then compared with the emulator's truth ("emu,truth") at ten vacuum
// wavelengths across the range, each the mean of many steps. Target: every
// wavelength within 0.3 pm after the calibration.
//
//   accuracy_miscal [steps per wavelength=40]
#include "../../tests/measure/cycle_rig.h"

#include "calibration/calfit.h"
#include "calibration/calpoint.h"
#include "calibration/calstore.h"
#include "device/protocol.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Reading {
    bool ok = false;
    double errorPm = 0.0;  // mean of reading - truth, pm (vacuum)
    double stderrPm = 0.0; // its standard error
    CycleResults cycle;    // means of the cycle's results over the same steps
};

// Tunes the emulated laser to vac (nm, vacuum), lets the row and exposure
// settle, then averages `steps` good steps.
Reading measureAt(CycleRig& rig, double vac, int steps) {
    std::ostringstream cmd;
    cmd.precision(12);
    cmd << "emu,wavelength," << vac;
    rig.emu.command(cmd.str());
    rig.run(15, 0.02);
    Reading r;
    double sum = 0.0, sum2 = 0.0, col = 0.0, row = 0.0, wave = 0.0, width = 0.0;
    int n = 0;
    for (int i = 0; i < steps; ++i) {
        rig.run(1, 0.02);
        if (!rig.w.peak_good) continue;
        const double e = rig.errorPm();
        sum += e;
        sum2 += e * e;
        col += rig.w.col2d;
        row += rig.w.row2d;
        wave += rig.w.wavelength;
        width += rig.w.peakwidth;
        ++n;
    }
    if (n == 0) return r;
    r.ok = true;
    r.errorPm = sum / n;
    r.stderrPm = std::sqrt(std::max(0.0, sum2 / n - r.errorPm * r.errorPm) / n);
    r.cycle.col2d = col / n;
    r.cycle.row2d = row / n;
    r.cycle.wavelength = wave / n;
    r.cycle.peakwidth = width / n;
    r.cycle.colstart = rig.w.colstart;
    r.cycle.ncols = rig.w.ncols;
    return r;
}

Coeffs coeffs(const std::vector<double>& v) {
    Coeffs c{};
    for (std::size_t i = 0; i < c.size() && i < v.size(); ++i)
        c[i] = v[i];
    return c;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int steps = argc > 1 ? std::max(5, std::atoi(argv[1])) : 40;
    CycleRig rig(23, {"--miscal", "3"});
    if (!rig.ready) {
        std::cerr << "orvemu did not start\n";
        return 1;
    }
    Wmv& w = rig.w;
    w.Fit2d = true;
    const double lo = 770.4, hi = 791.9; // as the accuracy benchmark
    std::vector<double> checks;
    for (int k = 0; k < 10; ++k)
        checks.push_back(lo + (hi - lo) * k / 9.0);

    std::vector<Reading> before;
    for (double vac : checks)
        before.push_back(measureAt(rig, vac, steps));

    // Five points over the range, entered from the cycle's results as the
    // calibration window's entry box does.
    CalPoints points;
    const auto askDevice = [&]() -> std::optional<DeviceReading> {
        try {
            rig.wm.bsend("wav,col");
            const auto c = wmproto::parseReal(rig.wm.brecv(1500));
            rig.wm.bsend("wav,vac");
            const auto v = wmproto::parseReal(rig.wm.brecv(1500));
            if (!c || !v) return std::nullopt;
            return DeviceReading{*c, *v};
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    const auto toRaw = [&](double x) { return rig.wm.UnitsToRaw(x, "nm vac"); };
    const auto toUnits = [&](double x) { return rig.wm.RawToUnits(x, "nm vac"); };
    for (double vac : {772.5, 777.0, 781.5, 786.0, 790.5}) {
        const Reading r = measureAt(rig, vac, steps);
        char text[32];
        std::snprintf(text, sizeof text, "%.6f", vac);
        const EnterResult e =
            r.ok ? enterPoint(points, text, r.cycle, "nm vac", askDevice, toRaw, toUnits)
                 : EnterResult{};
        if (!e.recorded) {
            std::printf("calibration point at %.6f nm not recorded\n", vac);
            return 1;
        }
    }
    Candidate cand{coeffs(w.qcal), coeffs(w.scal)};
    const CalFitResult fit = DoCalFit(points, w.ncols, coeffs(w.qcal), coeffs(w.scal), cand);
    CheckInputs in;
    in.candidate = cand.newcalib;
    in.colstart = w.colstart;
    in.ncols = w.ncols;
    in.maxorder = 3;
    in.sensorwidth = w.sensorwidth;
    in.pixelsize = w.pixelsize;
    in.focal = w.focal;
    in.grating = w.grating;
    const CheckResult check = CheckOrder(points, in);
    const int order = std::min(check.recommended, 3);
    const auto adopted =
        fit.fitted ? DoPolyFit(points, order, coeffs(w.qcal), coeffs(w.scal)) : std::nullopt;
    if (!adopted) {
        std::printf("calibration fit failed\n");
        return 1;
    }
    w.qcal.assign(adopted->newcalib.begin(), adopted->newcalib.end());
    w.scal.assign(adopted->newcalibs.begin(), adopted->newcalibs.end());
    QTemporaryDir reportDir;
    const std::string saved =
        SaveCal(rig.wm, w, points, adopted->newcalib, reportDir.path().toStdString());
    if (!saved.empty()) std::printf("calibration report: %s\n", saved.c_str());
    w.done_calib = true;

    std::printf("calibration: %zu points, order %d (recommended %d), coverage %.0f %%\n",
                points.size(), order, check.recommended, check.coverage);
    std::printf("vacuum nm    before pm  std err pm    after pm  std err pm\n");
    double worstBefore = 0.0, worst = 0.0, sumsq = 0.0;
    for (std::size_t k = 0; k < checks.size(); ++k) {
        const Reading a = measureAt(rig, checks[k], steps);
        if (!a.ok || !before[k].ok) {
            std::printf("%.6f: no good reading\n", checks[k]);
            return 1;
        }
        std::printf("%.6f  %10.4f  %10.4f  %10.4f  %10.4f\n", checks[k], before[k].errorPm,
                    before[k].stderrPm, a.errorPm, a.stderrPm);
        worstBefore = std::max(worstBefore, std::fabs(before[k].errorPm));
        worst = std::max(worst, std::fabs(a.errorPm));
        sumsq += a.errorPm * a.errorPm;
    }
    const double rms = std::sqrt(sumsq / checks.size());
    std::printf("max |reading - truth| before %.4f pm, after %.4f pm (rms %.4f pm; target "
                "0.3 pm)\n",
                worstBefore, worst, rms);
    std::printf("RESULT accuracy_miscal miscal_pm=3 points=%zu order=%d steps=%d "
                "before_max_pm=%.4f max_error_pm=%.4f rms_error_pm=%.4f target_pm=0.3 "
                "target_met=%d\n",
                points.size(), order, steps, worstBefore, worst, rms, worst <= 0.3 ? 1 : 0);
    return 0;
}
