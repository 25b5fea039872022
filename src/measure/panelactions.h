// What the measurement panel's controls do to the measurement, without the
// controls: the window's handlers and the server's handlers of a host without
// a window both call these, and then show the result as they can.
#pragma once

#include <string>

struct Wmv;
class Wavemeter;

namespace panel {

// Exposure entry in ms: limited to the maximum, then whole row times (rounded
// down), sent to the instrument when it changes. False when the text is not a
// number or the instrument did not confirm (the previous exposure is kept).
bool setExposure(Wmv& wmv, Wavemeter& wm, const std::string& text);
void setAutoExposure(Wmv& wmv, bool on);
// 2-D spot fitting (and its image insets).
void setTwoD(Wmv& wmv, bool on);
// Reference-laser drift correction, with the temperature coefficient in force.
void setDrift(Wmv& wmv, bool on);

} // namespace panel
