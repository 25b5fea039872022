// The measurement's part of the display step, without widgets: what every
// host (the measurement widget, the headless service) does at each display
// step whether or not anything is shown. The widget shows the texts these
// return; a host without a screen uses only their effects on the state record
// and the instrument.
#pragma once

#include "measure/wavestr.h"

#include <optional>
#include <string>

struct Wmv;
class Wavemeter;

namespace displaystep {

// The cycle's clocks when a host creates it: start time, display step due at
// once, rate counted from now; not recording, no spectrum averaging.
void beginCycle(Wmv& wmv, double now);

// Rate bookkeeping at the start of every step: every tenth step the rate
// text ("%.1f /s") for the time since the last one; none otherwise.
std::optional<std::string> rateUpdate(Wmv& wmv, double now);

// The readout in the display unit: colours of the saturated and no-signal
// states applied; sets waveval and waveUncertStr, which the record line
// writes. The front-panel text is in .lcd.
WaveStr displayWave(Wmv& wmv);

// Housekeeping of the status strip's step: the time stamped and the pressure
// read (a reading of 100 hPa or less is not a pressure: the last good one is
// kept; a link failure is reported and changes nothing).
void readPressure(Wmv& wmv, Wavemeter& wm);

// The reading on the instrument's front-panel display.
void lcdUpdate(Wmv& wmv, Wavemeter& wm, const std::string& text);

} // namespace displaystep
