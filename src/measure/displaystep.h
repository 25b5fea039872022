// The measurement's part of the display step, without widgets: what every
// host (the measurement widget, the headless service) does at each display
// step whether or not anything is shown. The widget shows the texts these
// return; a host without a screen uses only their effects on the state record
// and the instrument.
#pragma once

#include "analysis/reading.h"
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

// What the readout shows of the readings it is given: the value of the last
// good one, and the state of the latest (a reading that is not good shows the
// last good value struck out, with the reason in the title).
class Readout {
public:
    // The text of reading r: colours of the saturated and not-good states
    // applied, settings from wmv; sets wmv.waveval and wmv.waveUncertStr. The
    // front-panel text is in .lcd.
    WaveStr show(Wmv& wmv, const Reading& r);
    // The text of the latest reading again (a change of unit or width).
    WaveStr again(Wmv& wmv);

private:
    std::optional<Reading> lastGood_;
    std::optional<Reading> latest_;
};

// The reading on the instrument's front-panel display.
void lcdUpdate(Wmv& wmv, Wavemeter& wm, const std::string& text);

} // namespace displaystep
