/*
 * Puts spectra of one sensor row on a common decibel scale, joins them into one curve, smooths it
 * and formats the result as text. stitch_hdr() drives the maths: it checks its input, calls
 * levelDb() for the first, third and fifth exposures, picks a level for each sample and hands the
 * curve to savitzky_golay(). Saving is separate: saveProblem() has to return an empty text before
 * hdrFileText() is called, since that function indexes its arrays unchecked. The functions keep no
 * state between calls.
 */
#include "hdr/hdr_logic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>

namespace hdr {

std::vector<double> levelDb(const std::vector<double>& y, const std::vector<double>& b, double t0,
                            double tk) {
    // Longer exposures are shifted down: with t0 = 1 and tk = 100 the offset is -60, so a
    // difference of 1000 becomes -30 dB.
    const double offset = -40.0 + 10.0 * std::log10(t0 / tk);
    std::vector<double> level(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) {
        double d = y[i] - b[i];
        if (d < 0.0) d = 1e-08;
        level[i] = 10.0 * std::log10(d) + offset; // log10(0) = -inf
    }
    return level;
}

Stitched stitch_hdr(const std::vector<double>& times, const std::vector<std::vector<double>>& y,
                    const std::vector<std::vector<double>>& b) {
    if (times.size() != kExposures || y.size() != kExposures || b.size() != kExposures)
        throw std::invalid_argument("HDR stitching needs five spectra, backgrounds and times");
    const std::size_t n = y[0].size();
    for (int k = 0; k < kExposures; ++k) {
        if (y[k].size() != n || b[k].size() != n)
            throw std::invalid_argument("HDR spectra and backgrounds differ in length");
        if (!(times[k] > 0.0)) throw std::invalid_argument("HDR exposure times must be positive");
    }
    const auto l0 = levelDb(y[0], b[0], times[0], times[0]);
    const auto l2 = levelDb(y[2], b[2], times[0], times[2]);
    const auto l4 = levelDb(y[4], b[4], times[0], times[4]);
    const double minusInf = -std::numeric_limits<double>::infinity();
    const double c2 = n ? *std::max_element(l2.begin(), l2.end()) : minusInf;
    const double c4 = n ? *std::max_element(l4.begin(), l4.end()) : minusInf;

    Stitched s;
    s.final = l4;
    // Later tests override earlier ones. With c4 at -30 and c2 at -10, a middle level of -20
    // replaces the longest exposure, and a shortest level of -5 replaces either.
    for (std::size_t i = 0; i < n; ++i) {
        double& h = s.final[i];
        // The middle exposure where the longest one has run out of range. Its
        // own maximum is included, so the top of a line seen unsaturated by
        // the middle exposure is never taken from the saturated longest one.
        if (l2[i] >= c4 && l2[i] <= c2) h = l2[i];
        if (l0[i] >= c2) h = l0[i];
        if (!(h >= kFloorDb)) h = kFloorDb; // also minus infinity and NaN
    }
    s.smooth = savitzky_golay(s.final);
    return s;
}

std::vector<double> savitzky_golay(const std::vector<double>& y) {
    constexpr int half = 7;
    const int n = static_cast<int>(y.size());
    if (n == 0) return {};
    std::vector<double> ext(n + 2 * half);
    for (int i = 0; i < n; ++i)
        ext[i + half] = y[i];
    for (int j = 1; j <= half; ++j) {
        // Short sequences repeat their last available sample.
        const int jf = std::min(j, n - 1);
        const int jb = std::max(n - 1 - j, 0);
        // A sequence starting 5, 8 is preceded by 5 - 3 = 2, and one ending 8, 5 goes on with 5 +
        // 3 = 8. A single sample is simply repeated.
        ext[half - j] = y[0] - std::fabs(y[jf] - y[0]);
        ext[n - 1 + half + j] = y[n - 1] + std::fabs(y[jb] - y[n - 1]);
    }
    std::vector<double> out(n);
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        // The weights fall from 167 in the middle to -78 at both ends and add up to 1105, so a
        // constant curve comes out unchanged.
        for (int k = -half; k <= half; ++k)
            sum += (167.0 - 5.0 * k * k) * ext[i + half + k];
        out[i] = sum / 1105.0;
    }
    return out;
}

// Compares the length of each array that hdrFileText() indexes with that of the stitched curve, or
// with the five exposures.
std::string saveProblem(const SaveData& d) {
    const std::size_t n = d.final.size();
    if (n == 0 || d.smooth.size() != n) return "No HDR spectrum to save yet";
    if (d.times.size() != kExposures || d.y.size() != kExposures || d.b.size() != kExposures)
        return "No HDR spectrum to save yet";
    for (int k = 0; k < kExposures; ++k)
        if (d.y[k].size() != n || d.b[k].size() != n) return "No HDR spectrum to save yet";
    if (d.rawx.size() != n || d.unitx.size() != n)
        return "The wavelength axis no longer matches the HDR spectrum";
    return {};
}

std::string hdrFileText(const SaveData& d) {
    std::string out;
    char buf[512];
    const auto& t = d.times;
    std::snprintf(buf, sizeof buf,
                  "Lambda\t%f\t%f\t%f\t%f\t%f\tbgnd(%f)\tbgnd(%f)\tbgnd(%f)\tbgnd(%f)\tbgnd(%f)"
                  "\tHDR\tHDRsmooth\n",
                  t[0], t[1], t[2], t[3], t[4], t[0], t[1], t[2], t[3], t[4]);
    out += buf;
    const std::size_t n = d.final.size();
    // Only the two ends are compared, so the axis has to run steadily in one direction for the
    // lines to come out in order.
    const bool reverse = n > 1 && d.rawx.front() > d.rawx.back();
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t i = reverse ? n - 1 - j : j;
        std::snprintf(buf, sizeof buf, "%f\t", d.unitx[i]);
        out += buf;
        for (int k = 0; k < kExposures; ++k) {
            std::snprintf(buf, sizeof buf, "%f\t", d.y[k][i]);
            out += buf;
        }
        for (int k = 0; k < kExposures; ++k) {
            std::snprintf(buf, sizeof buf, "%f\t", d.b[k][i]);
            out += buf;
        }
        std::snprintf(buf, sizeof buf, "%f\t%f\t\n", d.final[i], d.smooth[i]);
        out += buf;
    }
    return out;
}

} // namespace hdr
