#pragma once
// The commands of the measurement server, apart from the sockets: one request
// in, one outcome (reply text, or close / die) out. The measurement widget's
// handlers are reached through ServerHandlers, so the commands are tested with
// a fake and served in the program through WidgetHandlers
// (mainwindow/widgethandlers.h) or the cycle's (cyclehandlers.h).

#include "analysis/readingstate.h"
#include "server/request.h"

#include <functional>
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
    // Wall-clock seconds now, on the clock the measurement stamps its
    // readings with (the age of a reading is measured against it).
    virtual double now() const;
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

// Seconds a served reading may be old and still count as fresh: the display
// interval or the time one cycle takes (its exposure), whichever is longer,
// plus kFreshGrace.
constexpr double kFreshGrace = 1.0;
double freshLimit(const Wmv& wmv);

// What the value commands report at `now`: the reading's own state
// (readingOf), and "stopped" when it is good but older than freshLimit (no
// fresh cycle behind it) or when acquisition is off and it is that old.
ReadingState servedState(const Wmv& wmv, double now);

// The reply of the value commands (last, wave, width, uncert) for a value in
// the requested unit: "OK: <time> <value>" when the served state is good;
// kErrNoMeasurement when nothing good was ever measured; otherwise
// "ERR: no valid measurement: <token>". `value` is only evaluated when good.
std::string valueCommandReply(const Wmv& wmv, double now, const std::function<double()>& value);

// Carries out one request on the state record and the handlers.
Outcome handleRequest(const Request& request, Wmv& wmv, ServerHandlers& handlers);

// Fast mode as the time-series window's "Fast" box sets it: on hides the 2-D
// insets (remembering whether they were shown), off restores them. Setting the
// mode it already has changes nothing.
void setFastMode(Wmv& wmv, bool on);

} // namespace wmserver
