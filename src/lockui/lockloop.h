// The lock's part of the measurement cycle: the program's own loop step
// (PIDupdate) and the display of the instrument's loop (devPIDdisplay), and
// attachLock, which plugs both into a cycle's hooks.
#pragma once

#include "measure/cycle.h"

struct Wmv;
class Wavemeter;

// One step of the program's loop: while the reading is good (readingOf), the
// wavelength as the loop measures it (vacuum nm) into wmv.pid, its output
// limited to +-dac_vmax, shown in the dialog's software Output field ("%.3f")
// and written to the analogue output; while it is not, the loop holds (no
// output change, no integration) and the dialog says why.
void PIDupdate(Wmv& wmv, Wavemeter& wm);
// "pid,out\n": the instrument's loop output, shown as received in the
// dialog's device Output field; the dialog says when the signal is lost.
void devPIDdisplay(Wmv& wmv, Wavemeter& wm);

// Hooks of the cycle: PIDupdate and devPIDdisplay on wmv and wm.
void attachLock(MeasureCycle::Hooks& hooks, Wmv& wmv, Wavemeter& wm);
