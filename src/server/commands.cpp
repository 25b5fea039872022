#include "server/commands.h"

#include "core/wmv.h"
#include "core/wmvair.h"
#include "core/wmvreading.h"
#include "server/reply.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <map>

namespace wmserver {
namespace {

constexpr int kChecked = 2;
constexpr int kUnchecked = 0;

// Nothing good measured since the program started: the state record keeps
// no wavelength (and no time to stamp one with).
bool nothingMeasuredYet(const Wmv& wmv) {
    return !wmv.last_good_time.has_value() || wmv.wavelength == 0.0;
}

std::string unitOf(const Request& r, const Wmv& wmv) {
    return selectUnit(r.args, wmv.units, wmv.unitlist);
}

Outcome reply(std::string text) {
    Outcome o;
    o.reply = std::move(text);
    return o;
}

Outcome waveReply(const Request& r, const Wmv& wmv, double now) {
    return reply(valueCommandReply(
        wmv, now, [&] { return waveInUnit(wmv.wavelength, unitOf(r, wmv), airOf(wmv)); }));
}

Outcome widthReply(const Request& r, const Wmv& wmv, double now, double width_pm) {
    return reply(valueCommandReply(wmv, now, [&] {
        return widthInUnit(wmv.wavelength, width_pm, unitOf(r, wmv), airOf(wmv));
    }));
}

// One measurement when acquisition is stopped (wave, width, uncert).
void measureIfStopped(const Wmv& wmv, ServerHandlers& h) {
    if (!wmv.acquire) h.WmProfile();
}

Outcome flagCommand(const Request& r, const std::function<void(int)>& set) {
    if (const auto on = parseFlag(r.args)) set(*on ? kChecked : kUnchecked);
    return reply(kReplyOk);
}

Outcome exposureCommand(const Request& r, Wmv& wmv, ServerHandlers& h) {
    if (r.args.empty()) return reply(exposureReply(wmv.shutter));
    const std::string& setting = r.args.front();
    try {
        if (setting == "auto")
            h.autoExposeChanged(kChecked);
        else if (setting == "fixed")
            h.autoExposeChanged(kUnchecked);
        else if (!h.exposureChanged(setting))
            return reply(kErrExposure);
    } catch (const std::exception&) {
        return reply(kErrExposure);
    }
    return reply(kReplyOk);
}

using Command = std::function<Outcome(const Request&, Wmv&, ServerHandlers&)>;

const std::map<std::string, Command>& commandTable() {
    static const std::map<std::string, Command> table{
        {"last",
         [](const Request& r, Wmv& wmv, ServerHandlers& h) { return waveReply(r, wmv, h.now()); }},
        {"wave",
         [](const Request& r, Wmv& wmv, ServerHandlers& h) {
             measureIfStopped(wmv, h);
             return waveReply(r, wmv, h.now());
         }},
        {"width",
         [](const Request& r, Wmv& wmv, ServerHandlers& h) {
             measureIfStopped(wmv, h);
             return widthReply(r, wmv, h.now(), wmv.peakwidth);
         }},
        {"uncert",
         [](const Request& r, Wmv& wmv, ServerHandlers& h) {
             measureIfStopped(wmv, h);
             return widthReply(r, wmv, h.now(), wmv.uncert);
         }},
        {"peak", [](const Request&, Wmv& wmv, ServerHandlers&) { return reply(peakReply(wmv.y)); }},
        {"spectrum",
         [](const Request& r, Wmv& wmv, ServerHandlers&) {
             return reply(spectrumReply(wmv.x, wmv.y, unitOf(r, wmv), airOf(wmv)));
         }},
        {"close",
         [](const Request&, Wmv&, ServerHandlers&) {
             return Outcome{Outcome::Action::Close, {}, false};
         }},
        {"exit",
         [](const Request&, Wmv&, ServerHandlers&) {
             return Outcome{Outcome::Action::Close, {}, false};
         }},
        {"die",
         [](const Request&, Wmv&, ServerHandlers&) {
             return Outcome{Outcome::Action::Die, {}, false};
         }},
        {"kill",
         [](const Request&, Wmv&, ServerHandlers&) {
             return Outcome{Outcome::Action::Die, {}, false};
         }},
        {"start",
         [](const Request&, Wmv& wmv, ServerHandlers& h) {
             if (wmv.acquire) return reply(kErrAlreadyRunning);
             h.StartStop();
             return reply(kReplyOk);
         }},
        {"stop",
         [](const Request&, Wmv& wmv, ServerHandlers& h) {
             if (!wmv.acquire) return reply(kErrNotRunning);
             h.StartStop();
             return reply(kReplyOk);
         }},
        {"fast",
         [](const Request& r, Wmv&, ServerHandlers& h) {
             return flagCommand(r, [&h](int s) { h.fastModeChanged(s); });
         }},
        {"twod",
         [](const Request& r, Wmv&, ServerHandlers& h) {
             return flagCommand(r, [&h](int s) { h.TwodModeChanged(s); });
         }},
        {"drift",
         [](const Request& r, Wmv&, ServerHandlers& h) {
             return flagCommand(r, [&h](int s) { h.deDriftModeChanged(s); });
         }},
        {"exposure", exposureCommand},
        {"help",
         [](const Request&, Wmv& wmv, ServerHandlers&) {
             return reply(helpReply(wmv.serial, wmv.minlambda, wmv.maxlambda));
         }},
    };
    return table;
}

} // namespace

double ServerHandlers::now() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double freshLimit(const Wmv& wmv) {
    const double cycle = std::max(wmv.shutter, 0.0) / 1000.0; // exposure, ms -> s
    return std::max(std::max(wmv.interval, 0.0), cycle) + kFreshGrace;
}

ReadingState servedState(const Wmv& wmv, double now) {
    ReadingState s = readingOf(wmv);
    // The time of the reading: of the last good one when good; a reading
    // judged not good keeps its own reason unless acquisition is off and the
    // cycle that judged it is old.
    const double taken = s.good() ? wmv.last_good_time.value_or(0.0) : wmv.steptime;
    const bool old = !(now - taken <= freshLimit(wmv)); // NaN counts as old
    if (old && (s.good() || !wmv.acquire)) s.reason = ReadingReason::stopped;
    return s;
}

std::string valueCommandReply(const Wmv& wmv, double now, const std::function<double()>& value) {
    if (nothingMeasuredYet(wmv)) return kErrNoMeasurement;
    const ReadingState s = servedState(wmv, now);
    if (!s.good()) return notGoodReply(s.reason);
    return valueReply(*wmv.last_good_time, value());
}

Outcome handleRequest(const Request& request, Wmv& wmv, ServerHandlers& handlers) {
    const auto& table = commandTable();
    const auto it = table.find(request.command);
    if (it == table.end()) {
        Outcome o = reply(kErrInvalidCommand);
        o.invalid = true;
        return o;
    }
    return it->second(request, wmv, handlers);
}

void setFastMode(Wmv& wmv, bool on) {
    if (wmv.fastmode == on) return;
    wmv.fastmode = on;
    if (on) {
        wmv.show2dsave = wmv.show2d;
        wmv.show2d = false;
    } else {
        wmv.show2d = wmv.show2dsave;
    }
}

} // namespace wmserver
