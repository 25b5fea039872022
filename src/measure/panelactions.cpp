#include "measure/panelactions.h"

#include "analysis/numtext.h"
#include "core/wmv.h"
#include "device/errors.h"
#include "device/wavemeter.h"

#include <algorithm>
#include <iostream>

namespace panel {

bool setExposure(Wmv& wmv, Wavemeter& wm, const std::string& text) {
    const std::optional<double> typed = parseNumber(text);
    if (!typed) return false;
    // Limited first, then whole row times (rounded down): never above the limit.
    const double t =
        wm.sw_to_tms(wm.tms_to_sw(std::min(*typed, wmv.maxshutter), wmv.ncols), wmv.ncols);
    if (t == wmv.shutter) return true;
    const double before = wmv.shutter;
    const int beforeSw = wmv.sw;
    wmv.shutter = t;
    try {
        wm.camtime(t, wmv.ncols);
    } catch (const LinkError& e) {
        // The instrument did not confirm it: keep believing the previous
        // exposure, so that the same entry is sent again next time.
        std::cerr << "Exposure not sent: " << e.what() << std::endl;
        wmv.shutter = before;
        wmv.sw = beforeSw;
        return false;
    }
    return true;
}

void setAutoExposure(Wmv& wmv, bool on) {
    wmv.autoshutter = on;
}

void setTwoD(Wmv& wmv, bool on) {
    wmv.Fit2d = on;
    wmv.show2d = on;
}

void setDrift(Wmv& wmv, bool on) {
    wmv.FitRef = on;
    wmv.dcol_dT = on ? wmv.dcol_dT_withdrift : wmv.dcol_dT_nodrift;
}

} // namespace panel
