/*
 * Averages unevenly timed readings into the slots of an even grid and finds a fitting slot width.
 * onGrid() walks the readings once, adding up values while the slot number stays the same and
 * flushing their mean when it changes. gridSpacing() tries wider and wider slots with the same
 * rounding, so the holes it counts are those onGrid() would see at that width.
 */
#include "analysis/evengrid.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace stability {

namespace {

std::int64_t slotOf(double t, double t0, double tau0) {
    // Adding one half before floor rounds to the nearest slot, halves upwards: 2.5 spacings after
    // t0 is slot 3.
    return static_cast<std::int64_t>(std::floor((t - t0) / tau0 + 0.5));
}

} // namespace

Gridded onGrid(const std::vector<double>& t, const std::vector<double>& y, double tau0) {
    Gridded g;
    const std::size_t n = std::min(t.size(), y.size());
    // Written as a negation so that a NaN spacing is refused as well.
    if (n == 0 || !(tau0 > 0.0)) return g;
    const double t0 = t[0];
    std::int64_t last = 0;     // slot being filled
    std::int64_t flushed = -2; // slot of the last element of g
    long double sum = 0.0L;
    std::size_t count = 0;
    auto flush = [&] {
        if (count == 0) return;
        const std::int64_t hole = last - flushed - 1;
        // Slots 3 and 6 have a hole of 2, filled with two NaN entries. The first slot finds no run
        // and opens one.
        if (!g.runs.empty() && hole <= kMaxBridgedSlots) {
            for (std::int64_t k = flushed + 1; k < last; ++k) {
                g.t.push_back(t0 + static_cast<double>(k) * tau0);
                g.y.push_back(std::numeric_limits<double>::quiet_NaN());
            }
            // The end is exclusive and already counts the mean pushed below.
            g.runs.back().end = g.y.size() + 1;
        } else {
            g.runs.push_back(Run{g.y.size(), g.y.size() + 1});
        }
        flushed = last;
        g.t.push_back(t0 + static_cast<double>(last) * tau0);
        g.y.push_back(static_cast<double>(sum / static_cast<long double>(count)));
    };
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t k = slotOf(t[i], t0, tau0);
        if (count > 0 && k != last) {
            flush();
            sum = 0.0L;
            count = 0;
        }
        last = k;
        sum += y[i];
        ++count;
    }
    // No later reading triggers the flush of the last slot.
    flush();
    return g;
}

double gridSpacing(const std::vector<double>& t) {
    const double median = medianSpacing(t);
    if (!(median > 0.0)) return 0.0;
    double w = median;
    for (int f = 1; f <= 64; f *= 2) {
        w = median * f;
        std::size_t occupied = 0, shortHoles = 0;
        std::int64_t prev = 0;
        for (std::size_t i = 0; i < t.size(); ++i) {
            const std::int64_t k = slotOf(t[i], t[0], w);
            if (occupied > 0 && k == prev) continue;
            if (occupied > 0) {
                const std::int64_t hole = k - prev - 1;
                if (hole >= 1 && hole <= 2) shortHoles += static_cast<std::size_t>(hole);
            }
            ++occupied;
            prev = k;
        }
        // Fifty times the holes against the occupied slots is the 2 % limit: 100 occupied slots
        // allow two.
        if (shortHoles * 50 <= occupied) return w;
    }
    // No factor was good enough, so the widest one tried, 64 times the median, is used.
    return w;
}

} // namespace stability
