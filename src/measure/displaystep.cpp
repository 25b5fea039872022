#include "measure/displaystep.h"

#include "core/wmv.h"
#include "core/wmvreading.h"
#include "device/errors.h"
#include "device/wavemeter.h"
#include "measure/readout.h"

#include <iostream>

namespace displaystep {

namespace {

std::string colour(const Wmv& wmv, const std::string& key) {
    const auto it = wmv.wmcolours.find(key);
    return it == wmv.wmcolours.end() ? std::string("#000000") : it->second;
}

} // namespace

void beginCycle(Wmv& wmv, double now) {
    wmv.gotime = now;
    wmv.timelastint = -1.0;
    wmv.ratecount = 10;
    wmv.timecount = now;
    wmv.record = false;
    wmv.avgspectrum = false;
}

std::optional<std::string> rateUpdate(Wmv& wmv, double now) {
    wmv.ratecount -= 1;
    if (wmv.ratecount > 0) return std::nullopt;
    const std::string text = rateText(now - wmv.timecount);
    wmv.timecount = wmv.looptime;
    wmv.ratecount = 10;
    return text;
}

WaveStr Readout::show(Wmv& wmv, const Reading& r) {
    latest_ = r;
    if (r.good()) lastGood_ = r;
    if (!r.everGood) lastGood_.reset(); // nothing measured (since a restart): blank
    std::string c1 = colour(wmv, "wavestr");
    std::string c2 = colour(wmv, "lastdig");
    if (wmv.saturated) c1 = c2 = colour(wmv, "saturated");
    // A reading that is not good is greyed and struck out, and the title says
    // why: "Wavelength (nm vac) — no signal".
    const bool good = r.good();
    if (!good) c1 = c2 = kNoSignalColour;
    WaveStr ws = makeWaveStr(wmv, lastGood_ ? &*lastGood_ : nullptr, c1, c2);
    if (!good) {
        const std::string head = strprintf("<font color=%s><b><center>", c1.c_str());
        if (ws.readout.rfind(head, 0) == 0)
            ws.readout = head + "<s>" + ws.readout.substr(head.size()) + "</s>";
        ws.title += notGoodTitle(r);
    }
    wmv.waveval = ws.value;
    wmv.waveUncertStr = ws.width;
    // The width or uncertainty of a reading that is not good is struck too
    // (the record, which holds only good readings, keeps the plain text).
    if (!good && ws.width != " ")
        ws.width = strprintf("<font color=%s><s>%s</s></font>", kNoSignalColour, ws.width.c_str());
    return ws;
}

WaveStr Readout::again(Wmv& wmv) {
    if (!latest_) return show(wmv, makeReading(wmv));
    return show(wmv, Reading(*latest_));
}

void lcdUpdate(Wmv& wmv, Wavemeter& wm, const std::string& text) {
    wmv.timelcd = wmv.looptime;
    try {
        wm.lcd_bigline(0, 3, lcdLineText(wmv.units, text));
    } catch (const LinkError& e) {
        std::cerr << "Front-panel display not updated: " << e.what() << std::endl;
    }
}

} // namespace displaystep
