// Device-side measurement mode: the instrument measures the wavelength itself.
#include "measure/cycle.h"

#include "core/wmv.h"
#include "device/errors.h"
#include "device/protocol.h"
#include "device/wavemeter.h"
#include "measure/measureview.h"

#include <cmath>
#include <iostream>

void MeasureCycle::UseDevChanged(int state) {
    wmv_.usedev = state != 0;
    wmv_.ultrafast = wmv_.usedev;
}

void MeasureCycle::devMeasStep() {
    Wmv& v = wmv_;
    // 1. gate
    if (!v.continuous && v.looptime - v.timelastint < v.interval) return;
    // 2. rate, 3. temperature
    view_.WmRateUpdate();
    readSensorsWhenDue();
    // 4. wavelength
    if (v.simulate != 0) {
        if (v.simramp) {
            advanceRamp(v.simx0, v.simdx, v.simmx);
            v.wavelength = v.simulate + v.simx0;
        } else {
            v.wavelength = v.simulate - 0.004 + 0.008 * rnd_();
        }
    } else {
        std::optional<double> w;
        try {
            wm_.bsend("wav,raw");
            w = wmproto::parseReal(wm_.brecv(40));
            spectrumTime_ = std::chrono::steady_clock::now();
        } catch (const LinkError& e) {
            std::cerr << "Device-side reading failed: " << e.what() << std::endl;
            setReason(ReadingReason::link_lost);
            publishReading(true);
            return;
        }
        ReadingReason r = trust::judgeDeviceReading(w, v.minlambda, v.maxlambda);
        // The instrument's reading is converted with the same air.
        if (r == ReadingReason::good) r = sensorsReason();
        setReason(r);
        if (r != ReadingReason::good) {
            publishReading(!(v.looptime - v.timelastint < v.interval));
            return;
        }
        v.wavelength = *w;
    }
    setReason(ReadingReason::good);
    v.last_good_time = wallNow();
    // 5. averaging: the instrument gives no width or uncertainty
    if (v.avgcount != 1) WmProfile_Average(false, false);
    v.last2d = false;
    // 6-7. the reading to every consumer, locks and time series
    publishReading(!(v.looptime - v.timelastint < v.interval));
    afterMeasurement();
    // 8. temperature and pressure display (the pressure is read above)
    if (v.looptime - v.timelaststat > 10) {
        view_.WmProfile_StatusBar();
        v.timelaststat = v.looptime;
    }
    // 9. display step
    if (v.looptime - v.timelastint < v.interval) return;
    v.timelastint = v.looptime;
    if (!v.fastmode || v.looptime - v.timelastspec > v.infrequent) {
        v.timelastspec = v.looptime;
        WmProfile_get_spectrum();
        view_.WmProfile_PlotSpec();
        if (autoExposure()) view_.UpdateExposeStr();
        view_.WmProfile_StatusColour();
        if (v.showlcd && v.looptime - v.timelcd > v.t_showlcd) {
            view_.WmProfile_LCDupdate();
            v.timelcd = v.looptime;
        }
    }
}
