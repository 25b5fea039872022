/*
 * Moves calibration data between the state record, the instrument and the report file. Adopting a
 * scale runs from SaveCal, which picks the kind of storage and may reset the baseline, to
 * storeCal, which stores first and reports second. The baseline can be saved, reset and restored
 * around a trial scale, and reloadCalibration goes the other way, refreshing the record from the
 * instrument.
 */
#include "calibration/calstore.h"

#include <cmath>
#include <ctime>
#include <iostream>

#include "calibration/calreport.h"
#include "core/wmv.h"
#include "device/protocol.h"
#include "device/wavemeter.h"

CalBaseline baselineOf(const Wmv& v) {
    return CalBaseline{v.calibtemp, v.calibpress, v.refcol, v.refcorrect};
}

void resetBaseline(Wmv& v) {
    v.calibpress = v.press;
    v.calibtemp = v.t1longav;
    // Since refcorrect is refcol minus the present column, this subtraction gives the present
    // column: 500.0 with a correction of 0.3 becomes 499.7. It must come before refcorrect is
    // zeroed.
    v.refcol -= v.refcorrect;
    v.refcorrect = 0.0;
}

void restoreBaseline(Wmv& v, const CalBaseline& saved) {
    // Undoes resetBaseline, which left refcorrect at 0: what the reference
    // has moved since comes on top of the correction it had then.
    v.refcorrect += saved.refcorrect;
    // Example: saved refcol 500.0 and refcorrect 0.3, then a further move of 0.1 after the reset.
    // The sum is 0.4, and 500.0 - 0.4 gives the present column 499.6, the same as 499.7 - 0.1
    // before restoring.
    v.refcol = saved.refcol;
    v.calibtemp = saved.calibtemp;
    v.calibpress = saved.calibpress;
}

std::string SaveCal(Wavemeter& wm, Wmv& v, const CalPoints& p, const Coeffs& candidate,
                    const std::string& dir) {
    if (p.size() == 0) return {};
    // Must precede storeCal, which takes the baseline as it finds it in v and also prints
    // calibtemp in the report.
    if (p.size() > 1) resetBaseline(v);
    return storeCal(wm, v, p, candidate, dir,
                    p.size() > 1 ? CalStoreKind::fit : CalStoreKind::shift);
}

std::string storeCal(Wavemeter& wm, Wmv& v, const CalPoints& p, const Coeffs& candidate,
                     const std::string& dir, CalStoreKind kind) {
    if (p.size() == 0) return {};
    wm.eeprom_cal(kind == CalStoreKind::fit, true);
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    CalReportInputs in;
    in.calunits = v.calunits;
    in.candidate = candidate;
    // A scale with fewer than four coefficients is padded with zeros, so the report has four
    // values.
    for (std::size_t i = 0; i < 4; ++i)
        in.qcal[i] = i < v.qcal.size() ? v.qcal[i] : 0.0;
    in.calibtemp = v.calibtemp;
    in.minlambda = v.minlambda;
    in.maxlambda = v.maxlambda;
    const std::string unit = v.calunits;
    // wm is captured by reference; that holds because the function is used only while
    // calReportText runs below.
    in.toUnits = [&wm, unit](double raw) { return wm.RawToUnits(raw, unit); };
    const std::string path =
        (dir.empty() ? std::string(".") : dir) + "/" + calReportName(v.serial, local);
    return writeTextFile(path, calReportText(p, in));
}

CalPoints calPointsOf(const Wmv& v) {
    CalPoints p;
    p.calibc = v.calibc;
    p.calibm = v.calibm;
    p.calibrows = v.calibrows;
    p.calibo = v.calibo;
    p.calibk = v.calibk;
    p.calibr = v.calibr;
    p.calibpkwidth = v.calibpkwidth;
    p.calibdevc = v.calibdevc;
    p.calibdevk = v.calibdevk;
    return p;
}

// Counterpart of calPointsOf: a list added to one must be added to the other, or it is lost on the
// round trip.
void setCalPoints(Wmv& v, const CalPoints& p) {
    v.calibc = p.calibc;
    v.calibm = p.calibm;
    v.calibrows = p.calibrows;
    v.calibo = p.calibo;
    v.calibk = p.calibk;
    v.calibr = p.calibr;
    v.calibpkwidth = p.calibpkwidth;
    v.calibdevc = p.calibdevc;
    v.calibdevk = p.calibdevk;
}

Coeffs coeffsOf(const std::vector<double>& c) {
    Coeffs out{0.0, 0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < 4 && i < c.size(); ++i)
        out[i] = c[i];
    return out;
}

bool reloadCalibration(Wavemeter& wm, Wmv& v) {
    try {
        // Replies are collected in locals and v is assigned only after all have passed the checks,
        // so a bad reply cannot leave a mix of old and new calibration.
        const auto qcal = wmproto::parseRealList(wm.get("qcal"));
        const auto scal = wmproto::parseRealList(wm.get("scal"));
        const auto ctemp = wmproto::parseReal(wm.get("ctemp"));
        const auto cpress = wmproto::parseReal(wm.get("cpressure"));
        std::optional<double> rcol;
        if (v.wmrev > 1) rcol = wmproto::parseReal(wm.get("rcol"));
        const auto finite = [](const std::optional<double>& x) { return x && std::isfinite(*x); };
        const auto usable = [&](const std::optional<std::vector<double>>& c) {
            if (!c || c->size() < 4) return false;
            for (double x : *c)
                if (!std::isfinite(x)) return false;
            // Index 1 is the linear term; a scale where it is zero is refused.
            return (*c)[1] != 0.0;
        };
        if (!usable(qcal) || !usable(scal) || !finite(ctemp) || !finite(cpress) ||
            (v.wmrev > 1 && !finite(rcol))) {
            std::cout << "Unable to read the factory calibration back from the device" << std::endl;
            return false;
        }
        v.qcal = *qcal;
        v.scal = *scal;
        v.calibtemp = *ctemp;
        v.calibpress = *cpress;
        // Without a reference column (wmrev of 1 or less) refcol and refcorrect keep their values.
        // With one, the correction restarts from zero against the column just read.
        if (rcol) {
            v.refcol = *rcol;
            v.refcorrect = 0.0;
        }
        wm.updateWaveRange();
        return true;
    } catch (const std::exception& e) {
        std::cout << "Unable to read the factory calibration back from the device: " << e.what()
                  << std::endl;
        return false;
    }
}
