#pragma once
// Which requests steer the instrument, and which peers may send them: pure,
// no sockets. Every peer may read (last, wave, width, uncert, peak, spectrum,
// help, exposure without argument, close, exit); the requests that change the
// measurement or end the program are obeyed only from peers that the setting
// server_control permits, and refused with kErrNotPermitted otherwise.

#include "core/serversettings.h"
#include "server/request.h"

#include <string>
#include <vector>

namespace wmserver {

inline constexpr const char* kErrNotPermitted = "ERR: not permitted\n";

// start, stop, fast, twod, drift, die, kill, and exposure with an argument.
bool changesState(const Request& request);

// wave, width and uncert, which run a measurement step while acquisition is
// stopped.
bool measuresWhenStopped(const Request& request);

} // namespace wmserver
