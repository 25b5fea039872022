/*
 * Records calibration points and handles the text exchanged with the instrument. enterPoint joins
 * the typed wavelength with the cycle's results and the instrument's own reading, reached through
 * callbacks, so no device or window is touched directly. The other functions choose unit names,
 * build a query and parse its reply.
 */
#include "calibration/calpoint.h"

#include <cmath>

#include "analysis/numtext.h"

// Every check comes before the first push_back, so a refused entry leaves p unchanged and its
// parallel vectors equally long. toRaw and toUnits must be callable; askDevice may be empty, which
// counts as no reading.
EnterResult enterPoint(CalPoints& p, const std::string& text, const CycleResults& cyc,
                       const std::string& calunits,
                       const std::function<std::optional<DeviceReading>()>& askDevice,
                       const std::function<double(double)>& toRaw,
                       const std::function<double(double)>& toUnits) {
    EnterResult r;
    r.messages.push_back("");
    const auto known = parseNumber(text);
    if (!known) {
        r.messages.push_back("Sorry, could not interpret text value entered.  Please try again.");
        return r;
    }
    r.messages.push_back(calprintf("Known wavelength entered: %g", *known));
    const double x = cyc.col2d;
    // Both ends are accepted: colstart 100 with ncols 2000 takes 100 to 2100.
    if (x < cyc.colstart || x > cyc.colstart + cyc.ncols) {
        r.messages.push_back("Out of range");
        r.clearEntry = true;
        return r;
    }
    const auto dev = askDevice ? askDevice() : std::nullopt;
    if (!dev) {
        r.messages.push_back("Unable to measure wavelength on device");
        return r;
    }
    const double raw = toRaw(*known);
    // The text was a number, but one without a finite raw wavelength; stored, it would make each
    // later polyFit fail.
    if (!std::isfinite(raw)) {
        r.messages.push_back("Sorry, could not interpret text value entered.  Please try again.");
        return r;
    }
    p.calibc.push_back(x);
    p.calibpkwidth.push_back(cyc.peakwidth);
    p.calibrows.push_back(cyc.row2d);
    p.calibo.push_back(cyc.wavelength);
    p.calibdevc.push_back(dev->column);
    p.calibdevk.push_back(dev->wavelength);
    r.messages.push_back(
        calprintf("Device column %.4f, wavelength %.4f ", dev->column, dev->wavelength));
    p.calibk.push_back(raw);
    // Same column as calibc, so the fit and its residuals are evaluated at the same place.
    p.calibm.push_back(x);
    r.messages.push_back(calprintf("Calibration in air: pixel %.2f, measured %.4f, known %.4f", x,
                                   cyc.wavelength, raw));
    r.messages.push_back(calprintf("Calibration in %s: pixel %.2f, measured %.4f, known %.4f",
                                   calunits.c_str(), x, toUnits(cyc.wavelength), *known));
    // Known minus measured: 500.010 against 500.000 gives +0.010, the amount to add to the scale's
    // offset.
    p.calibr.push_back(raw - cyc.wavelength);
    r.messages.push_back(
        calprintf("Shift in air for this calibration point: %.4f", raw - cyc.wavelength));
    r.recorded = true;
    r.clearEntry = true;
    return r;
}

std::string devCalUnits(const std::string& name, const std::vector<std::string>& unitlist,
                        const std::vector<std::string>& devunitlist) {
    // Entries are paired by index, up to the end of the shorter list; an unknown name falls back
    // to vac.
    for (std::size_t i = 0; i < unitlist.size() && i < devunitlist.size(); ++i)
        if (unitlist[i] == name) return devunitlist[i];
    return "vac";
}

std::string pksCommand(const std::string& devcalunits) {
    return "MEAS,WL," + (devcalunits == "num" ? std::string("wav") : devcalunits);
}

// Returns -1 for a missing, blank or non-numeric reply, so callers must treat that value as no
// reading.
double pksReading(const std::optional<std::string>& reply) {
    if (!reply) return -1.0;
    const auto start = reply->find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return -1.0;
    const auto end = reply->find_first_of(" \t\r\n", start);
    // Only the first word is parsed: " 632.8 nm" gives 632.8. Without trailing white space end is
    // npos, and substr stops at the end of the reply.
    const auto v = parseNumber(std::string_view(*reply).substr(start, end - start));
    return v ? *v : -1.0;
}
