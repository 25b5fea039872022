/*
 * Holds the server's commands as one table and the functions its rows point to. A caller finds the
 * row by name, asks steers() whether this request acts or only reads, and then calls the row's
 * steer or read function. Read functions work from the ReadContext alone, so they touch neither
 * the state record nor the handlers; steer functions act through the handlers and return a fixed
 * reply or an action. The help list is made from the same rows.
 */
#include "server/commandtable.h"

#include "analysis/readingjson.h"
#include "core/wmv.h"
#include "server/reply.h"

#include <exception>
#include <functional>

namespace wmserver {
namespace {

constexpr int kChecked = 2;
constexpr int kUnchecked = 0;

Outcome reply(std::string text) {
    Outcome o;
    o.reply = std::move(text);
    return o;
}

// The reply stays empty, so close, exit, die and kill send the client no text.
Outcome action(Outcome::Action a) {
    Outcome o;
    o.action = a;
    return o;
}

using ValueOf = std::optional<double> (*)(const Reading&, Unit);

// Shared by wave, last, width and uncert, which differ only in the function that picks the value.
// Without a reading that function is not called, and valueCommandReply turns the null pointer into
// the error reply.
Outcome valueCommand(const Request& r, const ReadContext& ctx, ValueOf value) {
    const Reading* reading = ctx.reading.get();
    const std::optional<double> v =
        reading ? value(*reading, unitOf(r, ctx.displayUnit)) : std::nullopt;
    return reply(valueCommandReply(reading, v));
}

Outcome readWave(const Request& r, const ReadContext& ctx) {
    return valueCommand(r, ctx, [](const Reading& x, Unit u) { return valueIn(x, u); });
}
Outcome readWidth(const Request& r, const ReadContext& ctx) {
    return valueCommand(r, ctx, [](const Reading& x, Unit u) { return lineWidthIn(x, u); });
}
Outcome readUncert(const Request& r, const ReadContext& ctx) {
    return valueCommand(r, ctx, [](const Reading& x, Unit u) { return uncertaintyIn(x, u); });
}

// The latest display step's whole reading as one JSON line, the object MQTT
// and /api/reading give; a reading that is not good says so in it ("good":
// false, "reason").
Outcome readReading(const Request&, const ReadContext& ctx) {
    // Takes the display step's reading, not the latest one, so its answer can differ from that of
    // last. One that is not good still goes out after "OK: ", unlike in the value commands; only a
    // missing one is an error.
    if (!ctx.displayReading) return reply(kErrNoMeasurement);
    return reply("OK: " + readingJson(*ctx.displayReading) + "\n");
}

Outcome readPeak(const Request&, const ReadContext& ctx) {
    // Takes the place of a missing spectrum, so that peakReply gets an empty list instead of a
    // null pointer being followed.
    static const std::vector<double> none;
    return reply(peakReply(ctx.spectrum ? ctx.spectrum->y : none));
}

Outcome readSpectrum(const Request& r, const ReadContext& ctx) {
    static const std::vector<double> none;
    // The air state comes from the latest reading, not from the spectrum, and is needed to give
    // the columns in the requested unit; without a reading a default AirState serves.
    const AirState air = ctx.reading ? ctx.reading->air : AirState{};
    return reply(spectrumReply(ctx.spectrum ? ctx.spectrum->x : none,
                               ctx.spectrum ? ctx.spectrum->y : none, unitOf(r, ctx.displayUnit),
                               air));
}

Outcome readHelp(const Request&, const ReadContext& ctx) {
    return reply(helpReply(ctx.serial, ctx.minlambda, ctx.maxlambda, validCommandsLine()));
}

Outcome readExposure(const Request&, const ReadContext& ctx) {
    return reply(exposureReply(ctx.exposureMs));
}

Outcome readClose(const Request&, const ReadContext&) {
    return action(Outcome::Action::Close);
}

Outcome steerDie(const Request&, Wmv&, ServerHandlers&) {
    return action(Outcome::Action::Die);
}

Outcome steerStart(const Request&, Wmv& wmv, ServerHandlers& h) {
    // StartStop() is a toggle: without this check a start during acquisition would stop it.
    // steerStop guards the opposite case in the same way.
    if (wmv.acquire) return reply(kErrAlreadyRunning);
    h.StartStop();
    return reply(kReplyOk);
}

Outcome steerStop(const Request&, Wmv& wmv, ServerHandlers& h) {
    if (!wmv.acquire) return reply(kErrNotRunning);
    h.StartStop();
    return reply(kReplyOk);
}

Outcome flagCommand(const Request& r, const std::function<void(int)>& set) {
    // When parseFlag gives no value the handler is not called and the mode stays as it was, yet
    // the reply is still OK.
    if (const auto on = parseFlag(r.args)) set(*on ? kChecked : kUnchecked);
    return reply(kReplyOk);
}

Outcome steerFast(const Request& r, Wmv&, ServerHandlers& h) {
    return flagCommand(r, [&h](int s) { h.fastModeChanged(s); });
}
Outcome steerTwod(const Request& r, Wmv&, ServerHandlers& h) {
    return flagCommand(r, [&h](int s) { h.TwodModeChanged(s); });
}
Outcome steerDrift(const Request& r, Wmv&, ServerHandlers& h) {
    return flagCommand(r, [&h](int s) { h.deDriftModeChanged(s); });
}

Outcome steerExposure(const Request& r, Wmv&, ServerHandlers& h) {
    // front() needs at least one argument. steers() sees to that: exposure without one counts as
    // reading and goes to readExposure, so callers must ask steers() before they call this.
    const std::string& setting = r.args.front();
    // A handler that throws ends in the same reply as one that returns false, so the exception
    // does not reach the caller. This covers auto and fixed as well as a number.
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

} // namespace

// Built on the first call and constant from then on, so pointers to its rows stay valid and
// threads can share it. After the name and the steering kind come measuresWhenStopped and
// inHelpList, and at the end the read and the steer function. The kind decides which of these may
// be null: never needs read, always needs steer, withArgument needs both, since handleRequest
// calls the chosen one without checking it. The order of the rows is the order of the help list.
const std::vector<CommandRow>& commandTable() {
    static const std::vector<CommandRow> table{
        {"start", Steers::always, false, true, "", "start acquisition: OK: (ERR: already running)",
         nullptr, steerStart},
        {"stop", Steers::always, false, true, "", "stop acquisition: OK: (ERR: not running)",
         nullptr, steerStop},
        {"wave", Steers::never, true, true, "[,unit]",
         "the latest reading's wavelength: OK: hh:mm:ss.t value; while acquisition is off one "
         "measurement is made first",
         readWave, nullptr},
        {"spectrum", Steers::never, false, true, "[,unit]",
         "OK: then one \"wavelength<TAB>intensity\" line per sensor column, increasing "
         "wavelength",
         readSpectrum, nullptr},
        {"exposure", Steers::withArgument, false, true, "[,auto|fixed|ms]",
         "without argument the exposure: OK: ms; auto or fixed switch automatic exposure, a "
         "number sets the exposure: OK: (ERR: Unable to process requested exposure setting)",
         readExposure, steerExposure},
        {"peak", Steers::never, false, true, "",
         "OK: column<TAB>intensity of the highest point of the latest row", readPeak, nullptr},
        {"fast", Steers::always, false, true, "[,flag]",
         "fast mode on (1, true: the default) or off (0, false): OK:", nullptr, steerFast},
        {"twod", Steers::always, false, true, "[,flag]", "2-D spot fitting on or off: OK:", nullptr,
         steerTwod},
        {"drift", Steers::always, false, true, "[,flag]",
         "reference-laser drift correction on or off: OK:", nullptr, steerDrift},
        {"close", Steers::never, false, true, "", "close this connection (no reply)", readClose,
         nullptr},
        {"die", Steers::always, false, true, "", "end vekwave at once, exit status 0 (no reply)",
         nullptr, steerDie},
        {"kill", Steers::always, false, true, "", "as die", nullptr, steerDie},
        {"last", Steers::never, false, false, "[,unit]",
         "the latest reading's wavelength, never measuring: OK: hh:mm:ss.t value", readWave,
         nullptr},
        {"width", Steers::never, true, false, "[,unit]",
         "as wave, with the line's rms width as measured", readWidth, nullptr},
        {"uncert", Steers::never, true, false, "[,unit]",
         "as wave, with the uncertainty of the line centre", readUncert, nullptr},
        {"reading", Steers::never, false, false, "",
         "the latest display step's whole reading as one line: OK: {JSON} (the MQTT "
         "reading's object: values in every unit or null when not good, reason, widths, "
         "uncertainty, time, temperature, pressure, seq)",
         readReading, nullptr},
        {"help", Steers::never, false, false, "",
         "three lines: serial number, wavelength range, valid commands", readHelp, nullptr},
        {"exit", Steers::never, false, false, "", "as close", readClose, nullptr},
    };
    return table;
}

// The name must match exactly, including upper and lower case. Null means an unknown command,
// which callers have to test for.
const CommandRow* findCommand(const std::string& name) {
    for (const CommandRow& row : commandTable())
        if (name == row.name) return &row;
    return nullptr;
}

bool steers(const CommandRow& row, const Request& request) {
    switch (row.steers) {
    case Steers::never:
        return false;
    case Steers::always:
        return true;
    case Steers::withArgument:
        // "exposure" alone reads the setting, while "exposure" with the argument 20 changes it, so
        // one row can fall on either side of the access rule.
        return !request.args.empty();
    }
    // Reached only by a value outside the enumeration; it then counts as steering, the more
    // restricted kind.
    return true;
}

std::string validCommandsLine() {
    std::string line = "Valid commands:";
    const char* sep = " ";
    for (const CommandRow& row : commandTable())
        if (row.inHelpList) {
            line += sep;
            line += row.name;
            // The first name follows a space and later ones a comma, giving "Valid commands:
            // start, stop, wave" and so on, with no comma at the end.
            sep = ", ";
        }
    return line;
}

} // namespace wmserver
