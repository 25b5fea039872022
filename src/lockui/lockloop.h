// The lock's part of the measurement cycle: the program's own loop step
// (PIDupdate, a subscriber of the cycle's readings) and the display of the
// instrument's loop (devPIDdisplay, a hook of the cycle), and attachLock,
// which plugs both in.
#pragma once

#include "measure/cycle.h"

struct Wmv;
class Wavemeter;

// One step of the program's loop on reading r: while it is good, its
// wavelength as the loop measures it (vacuum nm) into wmv.pid, its output
// limited to +-dac_vmax, shown in the dialog's software Output field ("%.3f")
// and written to the analogue output; while it is not (link_lost included),
// the loop holds (no output change, no integration) and the dialog says why.
void PIDupdate(Wmv& wmv, Wavemeter& wm, const Reading& r);
// The same on the reading the state record holds now.
void PIDupdate(Wmv& wmv, Wavemeter& wm);
// "pid,out\n": the instrument's loop output, shown as received in the
// dialog's device Output field; the dialog says when the signal is lost.
void devPIDdisplay(Wmv& wmv, Wavemeter& wm);

// PIDupdate on every reading of the cycle while wmv.pid is enabled, and
// devPIDdisplay as its hook; returns the subscription.
ReadingBus::Id attachLock(MeasureCycle& cycle, Wmv& wmv, Wavemeter& wm);
