/*
 * Sends the emulator a wavelength or scene command, lets the cycle settle in 20 ms steps, then
 * averages reading minus truth over the steps whose reading is good. The rig is shared state: each
 * measurement leaves its laser wavelength set for the next.
 */
#include "measureat.h"

#include "core/wmvreading.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace accuracy {

int stepsArg(int argc, char** argv) {
    // Text that is not a number counts as 0 and so gives 5 steps, not 40.
    return argc > 1 ? std::max(5, std::atoi(argv[1])) : 40;
}

std::vector<double> checkWavelengths() {
    const double lo = 770.4, hi = 791.9;
    std::vector<double> v;
    for (int k = 0; k < 10; ++k)
        v.push_back(lo + (hi - lo) * k / 9.0);
    return v;
}

Reading measureAt(CycleRig& rig, double vac, int steps) {
    std::ostringstream cmd;
    // The default 6 digits would send 772.788889 as 772.789, about 0.1 pm off.
    cmd.precision(12);
    cmd << "emu,wavelength," << vac;
    rig.emu.command(cmd.str());
    rig.run(15, 0.02); // the row and exposure settle on the new line
    Reading r;
    double sum = 0.0, sum2 = 0.0;
    for (int i = 0; i < steps; ++i) {
        rig.run(1, 0.02);
        if (!readingOf(rig.w).good()) continue;
        const double e = rig.errorPm();
        sum += e;
        sum2 += e * e;
        r.col2d += rig.w.col2d;
        r.row2d += rig.w.row2d;
        r.wavelength += rig.w.wavelength;
        r.peakwidth += rig.w.peakwidth;
        ++r.n;
    }
    if (r.n == 0) return Reading{};
    const double n = r.n;
    r.ok = true;
    r.errorPm = sum / n;
    // Rounding can push the variance just below zero, hence the clamp. Errors of 1 and 3 pm give
    // sqrt(1 / 2) = 0.71 pm; a single good step gives 0.
    r.stderrPm = std::sqrt(std::max(0.0, sum2 / n - r.errorPm * r.errorPm) / n);
    r.col2d /= n;
    r.row2d /= n;
    r.wavelength /= n;
    r.peakwidth /= n;
    return r;
}

SuddenChange afterChange(CycleRig& rig, const std::string& on, const std::string& off,
                         double afterS, int steps) {
    SuddenChange r;
    rig.emu.command("emu,wavelength,780.241209");
    rig.run(static_cast<int>(3.0 / 0.02), 0.02); // healthy, settled
    rig.emu.command(on);
    // Adding 0.5 rounds to the nearest step, so a quotient just under 5 still runs 5.
    rig.run(static_cast<int>(afterS / 0.02 + 0.5), 0.02);
    double sum = 0.0;
    for (int i = 0; i < steps; ++i) {
        rig.run(1, 0.02);
        ++r.steps;
        if (!readingOf(rig.w).good()) continue;
        const double e = rig.errorPm();
        sum += e;
        r.maxAbsPm = std::max(r.maxAbsPm, std::fabs(e));
        ++r.good;
    }
    // With no good step both figures stay 0, so check good before reading them as a perfect
    // result.
    if (r.good > 0) r.meanPm = sum / r.good;
    // Restores the scene and lets it settle before the rig is used again.
    rig.emu.command(off);
    rig.run(static_cast<int>(3.0 / 0.02), 0.02);
    return r;
}

} // namespace accuracy
