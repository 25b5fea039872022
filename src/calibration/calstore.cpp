#include "calibration/calstore.h"

#include <ctime>

#include "calibration/calreport.h"
#include "core/wmv.h"
#include "device/wavemeter.h"

std::string SaveCal(Wavemeter& wm, Wmv& v, const CalPoints& p, const Coeffs& candidate,
                    const std::string& dir) {
    if (p.size() == 0) return {};
    if (p.size() > 1) {
        v.calibpress = v.press;
        v.calibtemp = v.t1longav;
        v.refcol -= v.refcorrect;
        v.refcorrect = 0.0;
        wm.eeprom_cal(true, true);
    } else {
        wm.eeprom_cal(false, true);
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    CalReportInputs in;
    in.calunits = v.calunits;
    in.candidate = candidate;
    for (std::size_t i = 0; i < 4; ++i)
        in.qcal[i] = i < v.qcal.size() ? v.qcal[i] : 0.0;
    in.calibtemp = v.calibtemp;
    in.minlambda = v.minlambda;
    in.maxlambda = v.maxlambda;
    const std::string unit = v.calunits;
    in.toUnits = [&wm, unit](double raw) { return wm.RawToUnits(raw, unit); };
    const std::string path =
        (dir.empty() ? std::string(".") : dir) + "/" + calReportName(v.serial, local);
    return writeTextFile(path, calReportText(p, in));
}
