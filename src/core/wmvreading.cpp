/*
 * Turns the state record into a Reading. readingOf gives the verdict, fillReading takes it over
 * and writes the fields in place, and makeReading does the same into a fresh Reading. Wavelength,
 * widths and uncertainty are filled for a good reading only, while instrument data such as
 * pressure is filled either way.
 */
#include "core/wmvreading.h"

#include "core/wmv.h"
#include "core/wmvair.h"

#include <algorithm>
#include <cmath>

ReadingState readingOf(const Wmv& wmv) {
    ReadingState s{wmv.reading_reason};
    // A good verdict also needs a last good time and a wavelength other than 0; a reason that is
    // already bad is kept.
    if (s.good() && (!wmv.last_good_time || wmv.wavelength == 0.0))
        s.reason = ReadingReason::no_signal;
    return s;
}

void fillReading(const Wmv& wmv, Reading& r) {
    r.reason = readingOf(wmv).reason;
    r.everGood = wmv.last_good_time.has_value() && wmv.wavelength != 0.0;
    r.lastGoodTime = r.everGood ? *wmv.last_good_time : 0.0;
    r.serial.assign(wmv.serial);
    r.air = airOf(wmv);
    if (r.good()) {
        r.time = wmv.last_good_time.value_or(wmv.steptime);
        r.rawNm = wmv.wavelength;
        r.lineWidthPm = wmv.peakwidth;
        // Widths subtract as squares: 5 and 3 give 4. The max keeps the root real when the peak is
        // narrower than orvwidth.
        r.laserWidthPm =
            std::sqrt(std::max(0.0, wmv.peakwidth * wmv.peakwidth - wmv.orvwidth * wmv.orvwidth));
        r.uncertaintyPm = wmv.uncert;
    } else {
        r.time = wmv.steptime;
        // r may be reused, so without these resets an earlier reading's values would show through.
        r.rawNm.reset();
        r.lineWidthPm.reset();
        r.laserWidthPm.reset();
        r.uncertaintyPm.reset();
    }
    r.exposureMs = wmv.shutter;
    r.temperatureC = wmv.temp1avg;
    r.pressureHpa = wmv.press;
    r.temperatureFault = wmv.temp_fault;
    r.pressureFault = wmv.press_fault;
    r.row = wmv.row;
    r.twoD = wmv.last2d;
    r.refCorrection = wmv.FitRef && wmv.wmrev > 1 && !wmv.usedev;
    r.refGood = r.refCorrection && wmv.ref_good;
    r.refCorrectionPm =
        (r.refCorrection && wmv.qcal.size() > 1) ? wmv.refcorrect * wmv.qcal[1] * 1000.0 : 0.0;
    r.refAgeS = r.refCorrection ? wmv.ref_age : std::nullopt;
    r.calibrationDate.reset(); // the instrument keeps none
    r.calibrationTempC = wmv.calibtemp;
    r.displayIntervalS = wmv.interval;
    if (wmv.recording.asked)
        r.recording = wmv.recording;
    else
        r.recording.reset();
}

Reading makeReading(const Wmv& wmv) {
    Reading r;
    fillReading(wmv, r);
    return r;
}
