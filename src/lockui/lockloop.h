// The lock's part of the measurement cycle: the program's own loop step
// (PIDupdate) and the display of the instrument's loop (devPIDdisplay), and
// attachLock, which plugs both into a cycle's hooks.
#pragma once

#include "measure/cycle.h"

struct Wmv;
class Wavemeter;

// One step of the program's loop: the latest good wavelength in the display
// unit into wmv.pid, its output limited to +-dac_vmax, shown in the dialog's
// software Output field ("%.3f") and written to the analogue output.
void PIDupdate(Wmv& wmv, Wavemeter& wm);
// "pid,out\n": the instrument's loop output, shown as received in the
// dialog's device Output field.
void devPIDdisplay(Wmv& wmv, Wavemeter& wm);

// Hooks of the cycle: PIDupdate and devPIDdisplay on wmv and wm.
void attachLock(MeasureCycle::Hooks& hooks, Wmv& wmv, Wavemeter& wm);
