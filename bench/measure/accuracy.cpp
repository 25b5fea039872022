// End-to-end accuracy: the measurement cycle's reading (2-D mode, reference
// and temperature corrections on) against the emulator's truth ("emu,truth")
// at ten vacuum wavelengths across the range, each the mean of many steps.
// Beside it, the two limits of the application's own model, worked out from
// the emulator's optics: its air index (a fixed dispersion at mid-range,
// dry-air scaling with pressure and temperature) against Ciddor's formula at
// the emulated conditions, and its cubic scale against the grating and
// camera. Target: every wavelength within 0.1 pm.
//
//   accuracy [steps per wavelength=40]
#include "measureat.h"

#include "air_index.h"
#include "dispersion.h"

#include "analysis/scale.h"
#include "analysis/units.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int steps = accuracy::stepsArg(argc, argv);
    CycleRig rig(21);
    if (!rig.ready) {
        std::cerr << "orvemu did not start\n";
        return 1;
    }
    rig.w.Fit2d = true;
    double worst = 0.0, sumsq = 0.0, worstModel = 0.0;
    std::printf("vacuum nm    truth col  reading-truth pm  std err pm  air-model pm  "
                "cubic pm\n");
    for (double vac : accuracy::checkWavelengths()) {
        const accuracy::Reading r = accuracy::measureAt(rig, vac, steps);
        if (!r.ok) {
            std::printf("%.6f: no good reading\n", vac);
            return 1;
        }
        const double mean = r.errorPm;
        const auto truth = rig.emu.truth();
        // The application's model limits at these conditions, from the emulator's optics.
        const orvemu::AirConditions air{truth.press, truth.temp, 0.0, 400.0};
        const double raw = orvemu::vacuumToAir(vac, air);
        const double airModelPm =
            (RawToVac(raw, AirState{rig.w.nairmin1, truth.press, truth.temp}) - vac) * 1e3;
        const double cubicPm = (scalex(rig.w.qcal, orvemu::columnOfAirWavelength(raw)) - raw) * 1e3;
        std::printf("%.6f  %9.3f  %16.4f  %10.4f  %12.4f  %8.4f\n", vac, truth.col, mean,
                    r.stderrPm, airModelPm, cubicPm);
        worst = std::max(worst, std::fabs(mean));
        worstModel = std::max(worstModel, std::fabs(airModelPm + cubicPm));
        sumsq += mean * mean;
    }
    // Sudden changes: readings 3 s after a knock (the whole spectrum shifted by
    // a column) and after a 1 K temperature step; steps meanwhile that were not
    // good are counted, not averaged.
    const accuracy::SuddenChange shift =
        accuracy::afterChange(rig, "emu,shift,1", "emu,shift,0", 3.0, steps);
    const accuracy::SuddenChange step =
        accuracy::afterChange(rig, "emu,temp,23", "emu,temp,22", 3.0, steps);
    std::printf("3 s after a 1-column shift: %d/%d good, mean %.4f pm, max |error| %.4f pm\n",
                shift.good, shift.steps, shift.meanPm, shift.maxAbsPm);
    std::printf("3 s after a 1 K step:       %d/%d good, mean %.4f pm, max |error| %.4f pm\n",
                step.good, step.steps, step.meanPm, step.maxAbsPm);
    const double rms = std::sqrt(sumsq / 10.0);
    std::printf("max |reading - truth| %.4f pm, rms %.4f pm (target 0.1 pm); model limit "
                "(air index + cubic) up to %.4f pm\n",
                worst, rms, worstModel);
    std::printf("RESULT accuracy wavelengths=10 steps=%d max_error_pm=%.4f rms_error_pm=%.4f "
                "model_limit_pm=%.4f target_pm=0.1 target_met=%d shift_good=%d shift_steps=%d "
                "shift_mean_pm=%.4f shift_max_pm=%.4f step_good=%d step_steps=%d "
                "step_mean_pm=%.4f step_max_pm=%.4f\n",
                steps, worst, rms, worstModel, worst <= 0.1 ? 1 : 0, shift.good, shift.steps,
                shift.meanPm, shift.maxAbsPm, step.good, step.steps, step.meanPm, step.maxAbsPm);
    return 0;
}
