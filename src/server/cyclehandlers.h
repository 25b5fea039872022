#pragma once
// The measurement server's way to the measurement without a window:
// ServerHandlers that act on the cycle and the state record as the panel's
// controls do (panelactions.h), with nothing to show.

#include "server/commands.h"

#include <memory>

struct Wmv;
class Wavemeter;
class MeasureCycle;

namespace wmserver {

std::unique_ptr<ServerHandlers> makeCycleHandlers(Wmv& wmv, Wavemeter& wm, MeasureCycle& cycle);

} // namespace wmserver
