#pragma once
// The commands of the measurement server, apart from the sockets: one request
// in, one outcome (reply text, or close / die) out. The measurement widget's
// handlers are reached through ServerHandlers, so the commands are tested with
// a fake and served in the program through WidgetHandlers (widgethandlers.h).

#include "server/request.h"

#include <string>

struct Wmv;

namespace wmserver {

// The handlers of the measurement panel that the server calls, under the
// panel's names. Check states are Qt's: 0 off, 2 on.
class ServerHandlers {
public:
    virtual ~ServerHandlers() = default;
    virtual void StartStop() = 0; // toggle acquisition
    virtual void WmProfile() = 0; // one measurement step
    // Exposure field entry; false when the text is not a number or the
    // instrument did not take the exposure.
    virtual bool exposureChanged(const std::string& text) = 0;
    virtual void autoExposeChanged(int state) = 0;  // "Auto" box
    virtual void TwodModeChanged(int state) = 0;    // "2d" box
    virtual void deDriftModeChanged(int state) = 0; // "Drift" box
    virtual void fastModeChanged(int state) = 0;    // time-series "Fast" box
};

struct Outcome {
    enum class Action {
        Reply, // write `reply` to the client (nothing when empty)
        Close, // close this client's connection
        Die    // end the program now
    };
    Action action = Action::Reply;
    std::string reply;
    bool invalid = false; // the command is not known
};

// Carries out one request on the state record and the handlers.
Outcome handleRequest(const Request& request, Wmv& wmv, ServerHandlers& handlers);

// Fast mode as the time-series window's "Fast" box sets it: on hides the 2-D
// insets (remembering whether they were shown), off restores them. Setting the
// mode it already has changes nothing.
void setFastMode(Wmv& wmv, bool on);

} // namespace wmserver
