// The accuracy benchmarks' common step: the measurement cycle's reading
// against the emulator's truth at one wavelength, the mean of many steps.
#pragma once

#include "../../tests/measure/cycle_rig.h"

#include <string>
#include <vector>

namespace accuracy {

// Steps per wavelength from the command line's first argument (at least 5),
// 40 without one.
int stepsArg(int argc, char** argv);

// The ten vacuum wavelengths (nm) of the comparison, evenly across the range
// with the line 50 columns or more from either end of the sensor.
std::vector<double> checkWavelengths();

struct Reading {
    bool ok = false;       // at least one good step
    int n = 0;             // good steps averaged
    double errorPm = 0.0;  // mean of reading - truth, pm (vacuum)
    double stderrPm = 0.0; // its standard error
    // Means of the cycle's results over the same steps.
    double col2d = 0.0;
    double row2d = 0.0;
    double wavelength = 0.0; // raw, nm
    double peakwidth = 0.0;
};

// Tunes the emulated laser to vac (nm, vacuum), lets the row and exposure
// settle, then averages the good ones of `steps` steps.
Reading measureAt(CycleRig& rig, double vac, int steps);

// The readings `afterS` seconds (of the cycle's clock, 20 ms steps) after a
// sudden change of the scene (emulator command `on`, taken back with `off`
// afterwards), at 780.24 nm: the good ones of `steps` steps against the truth.
struct SuddenChange {
    int steps = 0, good = 0;
    double meanPm = 0.0;   // mean of reading - truth over the good steps
    double maxAbsPm = 0.0; // largest |reading - truth|
};
SuddenChange afterChange(CycleRig& rig, const std::string& on, const std::string& off,
                         double afterS, int steps);

} // namespace accuracy
