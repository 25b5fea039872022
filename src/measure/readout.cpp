/*
 * Turns measurement state into the colour keys, style sheets and short texts of the display, and
 * steps through lists of choices. The functions keep no state, so their results depend only on the
 * arguments. Status styling is layered: statusStyle() asks statusTextColour() for the text, which
 * compares two contrastRatio() values built on relativeLuminance().
 */
#include "measure/readout.h"

#include "analysis/units.h"
#include "measure/wavestr.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

std::string statusColourKey(bool ultrafast, bool refGood, bool peakGood, bool saturated) {
    if (ultrafast) return "ultrafast";
    std::string key = "good";
    if (!refGood) key = "noref";
    if (!peakGood) key = "nopeak";
    if (saturated) key = "saturated";
    return key;
}

std::string tempColourKey(double calibtemp, double temp1avg, bool sensorFault) {
    if (sensorFault) return "saturated";
    // The sign is dropped, so too cold and too warm look alike. Exactly 1.0 degree away is still
    // "good" and exactly 2.0 still "ctemp".
    const double d = std::fabs(calibtemp - temp1avg);
    if (d > 2.0) return "saturated";
    if (d > 1.0) return "ctemp";
    return "good";
}

double relativeLuminance(const std::string& colour) {
    if (colour.size() != 7 || colour[0] != '#') return 0.0;
    double channel[3];
    for (int i = 0; i < 3; ++i) {
        const std::string hex = colour.substr(1 + 2 * i, 2);
        char* end = nullptr;
        const long v = std::strtol(hex.c_str(), &end, 16);
        // strtol stops at the first character that is not a hex digit, so the end pointer reveals
        // a pair such as "1g" that would otherwise read as 1.
        if (end != hex.c_str() + 2) return 0.0;
        const double c = v / 255.0;
        // Undoes the sRGB curve, which is linear near black and a power law above, because
        // luminance weights apply to linear light.
        channel[i] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    return 0.2126 * channel[0] + 0.7152 * channel[1] + 0.0722 * channel[2];
}

double contrastRatio(const std::string& a, const std::string& b) {
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // Larger over smaller makes the argument order irrelevant, and the 0.05 keeps the divisor
    // above zero for black.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

std::string statusTextColour(const std::string& background) {
    // For "#8c8c8c" the luminance is about 0.26, giving about 6.2 against black and 3.4 against
    // white, so the text is black. A tie also goes to black.
    return contrastRatio(background, "#000000") >= contrastRatio(background, "#ffffff") ? "#000000"
                                                                                        : "#ffffff";
}

std::string statusStyle(const std::string& colour) {
    return strprintf("background-color: %s; color: %s", colour.c_str(),
                     statusTextColour(colour).c_str());
}

std::string refCorrectText(double refcorrect, const std::vector<double>& qcal) {
    // The sign of q1 is kept, so a correction of 0.5 pixel at -0.002 nm per pixel reads "-1.00
    // pm". A calibration without q1 counts as zero.
    const double q1 = qcal.size() > 1 ? qcal[1] : 0.0;
    return strprintf("%.2f pm", refcorrect * q1 * 1000.0);
}

std::string notGoodTitle(ReadingReason reason) {
    if (reason == ReadingReason::good) return {};
    return std::string(" \u2014 ") + reasonWords(reason);
}

std::string notGoodTitle(const Reading& r) {
    if (r.good()) return {};
    return std::string(" \u2014 ") + notGoodWords(r);
}

std::string rateText(double dt) {
    // Ten steps in 0.5 s read "20.0 /s"; a zero or negative dt reads "0.0 /s" instead of dividing.
    return strprintf("%.1f /s", dt > 0.0 ? 10.0 / dt : 0.0);
}

bool measurementHalted(ReadingReason reason) {
    return reason == ReadingReason::stopped || reason == ReadingReason::link_lost;
}

std::string lcdLineText(const std::string& units, const std::string& t) {
    if (units == "THz") return strprintf("%s THz  ", t.c_str());
    if (isWavenumberUnit(units)) return strprintf("%s /cm  ", t.c_str());
    return strprintf("| %s   ", t.c_str());
}

std::string exposureText(double shutter) {
    // The limits belong to the finer format: 10.0 prints as "10.0" and 1.0 as "1.00".
    if (shutter > 10.0) return strprintf("%.0f", shutter);
    if (shutter > 1.0) return strprintf("%.1f", shutter);
    return strprintf("%.2f", shutter);
}

int nextIndex(int idx, int n) {
    if (n <= 0) return 0;
    // In C++ the remainder takes the sign of the dividend, so an idx below -1 can give a negative
    // result, which becomes 0. With n = 3, idx 2 wraps to 0.
    return (idx + 1) % n < 0 ? 0 : (idx + 1) % n;
}

std::string nextInList(const std::vector<std::string>& list, const std::string& current) {
    if (list.empty()) return current;
    const auto it = std::find(list.begin(), list.end(), current);
    if (it == list.end()) return list.front();
    const int idx = static_cast<int>(it - list.begin());
    return list[static_cast<std::size_t>(nextIndex(idx, static_cast<int>(list.size())))];
}
