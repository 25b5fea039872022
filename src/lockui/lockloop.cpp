#include "lockui/lockloop.h"

#include "analysis/units.h"
#include "core/wmv.h"
#include "core/wmvair.h"
#include "core/wmvreading.h"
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
    PIDupdate(wmv, wm, makeReading(wmv));
}

void PIDupdate(Wmv& wmv, Wavemeter& wm, const Reading& r) {
    PID& pid = *wmv.pid;
    PidDialog* d = dialog(wmv);
    // A reading that is not good is never acted on: the output stays where it
    // is and nothing integrates until the reading is good again.
    const ReadingState reading{r.reason};
    if (d && pid.enabled) d->showReading(PidDialog::Software, reading);
    if (!reading.good() || !r.rawNm) {
        pid.hold();
        return;
    }
    if (!displayUnitIndex(wmv.units) && !isWavenumberUnit(wmv.units)) {
        std::cerr << "Unknown units for PID output" << std::endl;
        pid.hold();
        return;
    }
    // The loop works in vacuum nm whatever the display unit (lock/lockunits.h).
    pid.update(lockFromRaw(*r.rawNm, r.air));
    pid.output = std::clamp(pid.output, -wmv.dac_vmax, wmv.dac_vmax);
    if (!pid.enabled) return;
    if (d) d->showSoftwareOutput(pid.output);
    wm.dac(pid.output);
}

void devPIDdisplay(Wmv& wmv, Wavemeter& wm) {
    wm.bsend("pid,out\n");
    const std::string reply = wm.brecv(40);
    if (PidDialog* d = dialog(wmv)) {
        d->showDeviceOutput(reply);
        d->showReading(PidDialog::Device, readingOf(wmv));
    }
}

ReadingBus::Id attachLock(MeasureCycle& cycle, Wmv& wmv, Wavemeter& wm) {
    cycle.hooks().devPIDdisplay = [&wmv, &wm] { devPIDdisplay(wmv, wm); };
    return cycle.bus().subscribe(
        [&wmv, &wm](const Reading& r) {
            if (wmv.pid && wmv.pid->enabled) PIDupdate(wmv, wm, r);
        },
        ReadingBus::Thread::measurement);
}
