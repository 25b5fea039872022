#include "lockui/lockloop.h"

#include "analysis/units.h"
#include "core/wmv.h"
#include "device/wavemeter.h"
#include "lock/lockunits.h"
#include "lock/pid.h"
#include "lockui/piddialog.h"

#include <algorithm>
#include <iostream>

namespace {
PidDialog* dialog(Wmv& wmv) {
    return qobject_cast<PidDialog*>(wmv.pidui.data());
}
} // namespace

void PIDupdate(Wmv& wmv, Wavemeter& wm) {
    PID& pid = *wmv.pid;
    // No good wavelength yet (or the device-side reading failed): nothing to
    // lock to; the output stays where it is.
    if (!(wmv.wavelength > 0.0)) return;
    if (!displayUnitIndex(wmv.units) && !isWavenumberUnit(wmv.units)) {
        std::cerr << "Unknown units for PID output" << std::endl;
        return;
    }
    pid.update(wm.RawToUnits(wmv.wavelength, wmv.units));
    pid.output = std::clamp(pid.output, -wmv.dac_vmax, wmv.dac_vmax);
    if (!pid.enabled) return;
    if (PidDialog* d = dialog(wmv)) d->showSoftwareOutput(pid.output);
    wm.dac(pid.output);
}

void devPIDdisplay(Wmv& wmv, Wavemeter& wm) {
    wm.bsend("pid,out\n");
    const std::string reply = wm.brecv(40);
    if (PidDialog* d = dialog(wmv)) d->showDeviceOutput(reply);
}

void attachLock(MeasureCycle::Hooks& hooks, Wmv& wmv, Wavemeter& wm) {
    hooks.PIDupdate = [&wmv, &wm] { PIDupdate(wmv, wm); };
    hooks.devPIDdisplay = [&wmv, &wm] { devPIDdisplay(wmv, wm); };
}
