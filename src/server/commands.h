#pragma once
// The commands of the measurement server, apart from the sockets: one request
// in, one outcome (reply text, or close / die) out. Every command is one row
// of the command table (commandtable.h). Reading commands are answered from
// the latest Reading on the measurement's bus (analysis/reading.h), on any
// thread; commands that steer act through ServerHandlers on the measurement
// thread. The handlers are the measurement widget's in the window
// (mainwindow/widgethandlers.h), the cycle's headless (cyclehandlers.h), a
// fake in tests.

#include "analysis/reading.h"
#include "analysis/unittable.h"
#include "server/request.h"

#include <memory>
#include <string>

struct Wmv;
class ReadingBus;

namespace wmserver {

// The handlers of the measurement panel that the server calls, under the
// panel's names, on the measurement thread. Check states are Qt's: 0 off, 2 on.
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
    // The bus the measurement publishes its readings on (null: none yet).
    // Its latest(), latestSpectrum() and acquiring() may be read from any
    // thread; the server's thread takes the pointer once, when it starts.
    virtual const ReadingBus* bus() const = 0;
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

// What a reading command is answered from: the latest reading and row, and
// the little of the state record they need (copied on the measurement thread).
struct ReadContext {
    std::shared_ptr<const Reading> reading;
    std::shared_ptr<const Reading> displayReading; // the latest display step's
    std::shared_ptr<const Spectrum> spectrum;
    Unit displayUnit = Unit::nm_vac; // no unit argument, or one that names none
    std::string serial;
    double minlambda = 0.0, maxlambda = 0.0;
    // The exposure in use now (ms): what the last exposure command set, even
    // before a reading was measured with it.
    double exposureMs = 0.0;
};

// The state record's part of a ReadContext (measurement thread).
ReadContext readContextOf(const Wmv& wmv);

// The reply of the value commands (last, wave, width, uncert) for a value of
// the reading: "OK: <time> <value>" when it is good; kErrNoMeasurement when
// there is no reading or nothing good was ever measured; otherwise
// "ERR: no valid measurement: <token>".
std::string valueCommandReply(const Reading* r, const std::optional<double>& value);

// Answers a request that reads (Steers::never, or exposure without argument)
// from ctx; any thread.
Outcome answerRead(const Request& request, const ReadContext& ctx);

// Carries out one request on the measurement thread: steering commands through
// the handlers, wave/width/uncert after one measurement step while
// acquisition is stopped, reading commands from the handlers' bus. The MQTT
// publisher's commands and the server's handed-over requests both come here.
Outcome handleRequest(const Request& request, Wmv& wmv, ServerHandlers& handlers);

// Fast mode as the time-series window's "Fast" box sets it: on hides the 2-D
// insets (remembering whether they were shown), off restores them. Setting the
// mode it already has changes nothing.
void setFastMode(Wmv& wmv, bool on);

} // namespace wmserver
