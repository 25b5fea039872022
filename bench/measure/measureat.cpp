#include "measureat.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace accuracy {

int stepsArg(int argc, char** argv) {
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
    cmd.precision(12);
    cmd << "emu,wavelength," << vac;
    rig.emu.command(cmd.str());
    rig.run(15, 0.02); // the row and exposure settle on the new line
    Reading r;
    double sum = 0.0, sum2 = 0.0;
    for (int i = 0; i < steps; ++i) {
        rig.run(1, 0.02);
        if (!rig.w.peak_good) continue;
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
    r.stderrPm = std::sqrt(std::max(0.0, sum2 / n - r.errorPm * r.errorPm) / n);
    r.col2d /= n;
    r.row2d /= n;
    r.wavelength /= n;
    r.peakwidth /= n;
    return r;
}

} // namespace accuracy
