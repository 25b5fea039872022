/*
 * Turns raw time and value pairs into Allan deviation points. Readings are filtered first, their
 * times are put on the clock's millisecond scale, and the stability functions then grid them and
 * compute the statistics. Each early return leaves the later fields at their defaults, so a caller
 * can tell from the counts how far the analysis got.
 */
#include "timeseries/allan_logic.h"

#include "analysis/millis.h"
#include "analysis/stabilityseries.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace timeseries {

AllanResult allanOf(const AllanInput& in) {
    AllanResult r;
    const stability::Quantity q = stability::quantityOf(in.unit);
    const bool frequencyLike = q != stability::Quantity::Unknown;
    std::vector<double> t, a;
    t.reserve(in.t.size());
    a.reserve(in.v.size());
    const std::size_t n = std::min(in.t.size(), in.v.size());
    for (std::size_t i = 0; i < n; ++i) {
        const double value = in.relMode ? in.reference + in.v[i] : in.v[i];
        // The reference is already added here, so in relative mode the tests apply to the absolute
        // value, not to the deviation.
        if (!std::isfinite(in.t[i]) || !std::isfinite(value)) continue;
        if (frequencyLike && value <= 0.0) continue;
        if (!t.empty() && !(in.t[i] > t.back())) continue;
        t.push_back(in.t[i]);
        a.push_back(value);
    }
    r.used = t.size();
    if (t.size() < 2) return r;
    // Both times are whole milliseconds before subtracting, so the series starts at exactly 0:
    // with t0 = 1000, times 0.25 and 0.75 become 0 and 0.5.
    const std::int64_t first = wholeMilliseconds(in.t0 + t.front());
    for (double& x : t)
        x = static_cast<double>(wholeMilliseconds(in.t0 + x) - first) / 1000.0;
    // A software-timed loop does not read at even times: the readings are
    // averaged into slots of an even grid; short pauses leave empty slots.
    stability::SeriesInput si;
    si.t = std::move(t);
    si.v = std::move(a);
    si.quantity = q;
    si.absolute = in.scale == AllanScale::Absolute;
    const stability::GridSeries g = stability::gridSeries(si);
    r.tau0 = g.tau0;
    // The negated test also stops on a NaN spacing; used is then set while points stays empty.
    if (!(r.tau0 > 0.0)) return r;
    r.runs = g.runs.size();
    for (const stability::Run& run : g.runs)
        for (std::size_t i = run.begin; i < run.end; ++i)
            if (!std::isfinite(g.y[i])) ++r.empty;
    r.scaleUnit = g.unit;
    r.stdev = stability::stdev(g.y, g.runs);
    r.drift = stability::driftRate(g.t, g.y, g.runs);
    for (const auto& p : stability::stabilityTable(g.y, g.runs, r.tau0)) {
        if (!p.oadev) continue;
        r.points.push_back(AllanPoint{p.tau, p.n, *p.oadev, p.oadevCi.lo, p.oadevCi.hi});
    }
    return r;
}

double whiteGuide(const AllanPoint& first, double tau) {
    // Four times the averaging time halves the guide: sigma 2e-9 at 1 s gives 1e-9 at 4 s.
    return first.sigma * std::sqrt(first.tau / tau);
}

} // namespace timeseries
