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
#include "measureat.h"

#include "calibration/calfit.h"
#include "calibration/calpoint.h"
#include "calibration/calstore.h"
#include "device/protocol.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

namespace {

using accuracy::measureAt;
using AccuracyReading = accuracy::Reading;

// The cycle's results as the calibration window's entry box takes them.
CycleResults cycleOf(const AccuracyReading& r, const Wmv& w) {
    CycleResults c;
    c.col2d = r.col2d;
    c.row2d = r.row2d;
    c.wavelength = r.wavelength;
    c.peakwidth = r.peakwidth;
    c.colstart = w.colstart;
    c.ncols = w.ncols;
    return c;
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
    const int steps = accuracy::stepsArg(argc, argv);
    CycleRig rig(23, {"--miscal", "3"});
    if (!rig.ready) {
        std::cerr << "orvemu did not start\n";
        return 1;
    }
    Wmv& w = rig.w;
    w.Fit2d = true;
    const std::vector<double> checks = accuracy::checkWavelengths(); // as the accuracy benchmark

    std::vector<AccuracyReading> before;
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
        const AccuracyReading r = measureAt(rig, vac, steps);
        char text[32];
        std::snprintf(text, sizeof text, "%.6f", vac);
        const EnterResult e =
            r.ok ? enterPoint(points, text, cycleOf(r, w), "nm vac", askDevice, toRaw, toUnits)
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
        const AccuracyReading a = measureAt(rig, checks[k], steps);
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
