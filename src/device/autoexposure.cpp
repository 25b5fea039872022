/*
 * Picks the next exposure from the peak of a spectrum. autoExposureStep leaves a peak in the right
 * range alone, shortens for overexposed samples or lengthens for a weak peak, and lets the result
 * through only if the shutter width changes enough. twoSignificant then rounds it.
 */
#include "device/autoexposure.h"

#include "analysis/sensor_timing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

double twoSignificant(double v) {
    char buf[32];
    // 0.01234 becomes "1.2e-02" and reads back as 0.012.
    std::snprintf(buf, sizeof buf, "%.1e", v);
    return std::strtod(buf, nullptr);
}

std::optional<double> autoExposureStep(const std::vector<double>& y, const AutoExposureInput& in) {
    if (y.empty()) return std::nullopt;
    const double F = in.maxy;
    const double automax = in.maxshutter / 4.0;
    const double old = in.shutter;
    double next = old;
    const auto maxIt = std::max_element(y.begin(), y.end());
    const double p = *maxIt;
    if (p > 0.4 * F && p < 0.85 * F) return std::nullopt;
    const long i = static_cast<long>(std::find(y.begin(), y.end(), p) - y.begin());
    const long lo = std::max(0L, i - 10);
    const long hi = std::min(i + 10, static_cast<long>(y.size()));
    int nover = 0;
    for (long k = lo; k < hi; ++k)
        if (y[static_cast<std::size_t>(k)] > 0.85 * F) ++nover;
    if (nover > 0) next = nover < 5 ? std::max(0.01, old * 0.7) : std::max(0.01, old * 0.1);
    // The steps build on each other: with F 4096, a peak of 300 and a limit of 400 ms, 10 ms
    // becomes 12, 24 and then 96 ms, just under the cap of 100.
    if (p < 0.7 * F) next = std::min(next * 1.2, automax);
    if (p < 0.35 * F) next = std::min(next * 2.0, automax);
    if (p < 0.09 * F) next = std::min(next * 4.0, automax);
    const long n = tms_to_sw(next, in.ncols);
    if (n == in.sw) return std::nullopt;
    const double rel = std::fabs(static_cast<double>(n - in.sw)) / static_cast<double>(in.sw);
    if (rel > 0.1) return twoSignificant(next);
    return std::nullopt;
}
