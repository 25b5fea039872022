#pragma once
// The measurement server's way to the measurement panel: ServerHandlers that
// call the handlers of the measurement widget wmv.w, and its cycle's bus.
// Made once the widget exists (its bus is taken at construction).

#include "server/commands.h"

#include <memory>

struct Wmv;

namespace wmserver {

std::unique_ptr<ServerHandlers> makeWidgetHandlers(Wmv& wmv);

} // namespace wmserver
