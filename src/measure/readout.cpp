#include "measure/readout.h"

#include "analysis/units.h"
#include "measure/wavestr.h"

#include <algorithm>
#include <cmath>

std::string statusColourKey(bool ultrafast, bool refGood, bool peakGood, bool saturated) {
    if (ultrafast) return "ultrafast";
    std::string key = "good";
    if (!refGood) key = "noref";
    if (!peakGood) key = "nopeak";
    if (saturated) key = "saturated";
    return key;
}

std::string tempColourKey(double calibtemp, double temp1avg) {
    const double d = std::fabs(calibtemp - temp1avg);
    if (d > 2.0) return "saturated";
    if (d > 1.0) return "ctemp";
    return "good";
}

std::string statusStyle(const std::string& colour) {
    return strprintf("background-color: %s; color:white", colour.c_str());
}

std::string refCorrectText(double refcorrect, const std::vector<double>& qcal) {
    const double q1 = qcal.size() > 1 ? qcal[1] : 0.0;
    return strprintf("%.2f", refcorrect * q1 * 1000.0);
}

std::string rateText(double dt) {
    return strprintf("%.1f /s", dt > 0.0 ? 10.0 / dt : 0.0);
}

std::string lcdLineText(const std::string& units, const std::string& t) {
    if (units == "THz") return strprintf("%s THz  ", t.c_str());
    if (isWavenumberUnit(units)) return strprintf("%s /cm  ", t.c_str());
    return strprintf("| %s   ", t.c_str());
}

std::string exposureText(double shutter) {
    if (shutter > 10.0) return strprintf("%.0f", shutter);
    if (shutter > 1.0) return strprintf("%.1f", shutter);
    return strprintf("%.2f", shutter);
}

int nextIndex(int idx, int n) {
    if (n <= 0) return 0;
    return (idx + 1) % n < 0 ? 0 : (idx + 1) % n;
}

std::string nextInList(const std::vector<std::string>& list, const std::string& current) {
    if (list.empty()) return current;
    const auto it = std::find(list.begin(), list.end(), current);
    if (it == list.end()) return list.front();
    const int idx = static_cast<int>(it - list.begin());
    return list[static_cast<std::size_t>(nextIndex(idx, static_cast<int>(list.size())))];
}
