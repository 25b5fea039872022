/*
 * Turns one request into one Outcome by looking up the command's table row: a steering request
 * goes to the row's steer function, the others to its read function with a ReadContext. answerRead
 * works from a context the caller has filled; handleRequest fills its own and may run a
 * measurement step first.
 */
#include "server/commands.h"

#include "core/wmv.h"
#include "measure/readingbus.h"
#include "server/commandtable.h"
#include "server/reply.h"

namespace wmserver {

ReadContext readContextOf(const Wmv& wmv) {
    ReadContext ctx;
    ctx.displayUnit = unitOfLabel(wmv.units);
    ctx.serial = wmv.serial;
    ctx.minlambda = wmv.minlambda;
    ctx.maxlambda = wmv.maxlambda;
    ctx.exposureMs = wmv.shutter;
    return ctx;
}

std::string valueCommandReply(const Reading* r, const std::optional<double>& value) {
    if (!r || (!r->good() && !r->everGood)) return kErrNoMeasurement;
    // Tested before the value, so a reading that is not good is answered with its reason even when
    // the value is missing too.
    if (!r->good()) return notGoodReply(r->reason);
    if (!value) return kErrNoMeasurement;
    return valueReply(r->time, *value);
}

Outcome answerRead(const Request& request, const ReadContext& ctx) {
    const CommandRow* row = findCommand(request.command);
    if (!row || !row->read || steers(*row, request)) {
        Outcome o;
        o.reply = kErrInvalidCommand;
        // A steering request is turned away here as well, but its command is known, so invalid
        // stays false.
        o.invalid = !row;
        return o;
    }
    return row->read(request, ctx);
}

Outcome handleRequest(const Request& request, Wmv& wmv, ServerHandlers& handlers) {
    const CommandRow* row = findCommand(request.command);
    if (!row) {
        Outcome o;
        o.reply = kErrInvalidCommand;
        o.invalid = true;
        return o;
    }
    if (steers(*row, request)) return row->steer(request, wmv, handlers);
    // Must come before the bus is read below, so that the reply can take in what this step
    // measured.
    if (row->measuresWhenStopped && !wmv.acquire) handlers.WmProfile();
    ReadContext ctx = readContextOf(wmv);
    if (const ReadingBus* bus = handlers.bus()) {
        ctx.reading = bus->latest();
        ctx.displayReading = bus->latestDisplay();
        ctx.spectrum = bus->latestSpectrum();
    }
    return row->read(request, ctx);
}

void setFastMode(Wmv& wmv, bool on) {
    // Without this return a second "on" would save the already cleared show2d, and "off" could no
    // longer bring the insets back.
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
