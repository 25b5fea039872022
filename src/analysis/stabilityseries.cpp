/*
 * Joins the stretches of a series into one slot array, then converts its values. Each stretch is
 * gridded on its own, or taken as a single run when untimed, so no run crosses a break. Conversion
 * waits until the values are joined, which gives the whole series one reference.
 */
#include "analysis/stabilityseries.h"

#include "analysis/evengrid.h"

#include <algorithm>

namespace stability {

GridSeries gridSeries(const SeriesInput& in) {
    GridSeries s;
    const std::size_t n = std::min(in.t.size(), in.v.size());
    const std::vector<double> t(in.t.begin(), in.t.begin() + static_cast<std::ptrdiff_t>(n));
    s.tau0 = in.tau0.value_or(in.timed ? gridSpacing(t) : 1.0);
    // The negated test also stops a spacing that is not a number; the result then has no slots.
    if (!(s.tau0 > 0.0)) return s;

    // Keeps only rising breaks inside the data: with n = 9, breaks 0, 5, 5, 3, 9 leave edges 5 and
    // 9.
    std::vector<double> gv;
    std::vector<std::size_t> edges;
    for (std::size_t b : in.breaks)
        if (b > 0 && b < n && (edges.empty() || b > edges.back())) edges.push_back(b);
    edges.push_back(n);
    std::size_t begin = 0;
    for (std::size_t end : edges) {
        const auto at = [](const std::vector<double>& v, std::size_t i) {
            return v.begin() + static_cast<std::ptrdiff_t>(i);
        };
        const std::vector<double> st(at(in.t, begin), at(in.t, end));
        const std::vector<double> sv(at(in.v, begin), at(in.v, end));
        Gridded g;
        if (in.timed) {
            g = onGrid(st, sv, s.tau0);
        } else {
            g.t = st;
            g.y = sv;
            g.runs = oneRun(sv.size());
        }
        // Run indices count from the stretch's start, so they must be shifted before gv grows.
        for (Run r : g.runs) {
            r.begin += gv.size();
            r.end += gv.size();
            s.runs.push_back(r);
        }
        s.t.insert(s.t.end(), g.t.begin(), g.t.end());
        gv.insert(gv.end(), g.y.begin(), g.y.end());
        begin = end;
    }

    Fractional fr = toFractional(gv, in.quantity);
    s.y = std::move(fr.y);
    if (in.absolute) {
        // A wavelength deviation keeps the wavelength's sign (the fractional
        // frequency has the opposite one), so a rising wavelength drifts up.
        const double k = (in.quantity == Quantity::Wavelength ? -1.0 : 1.0) *
                         absoluteScale(in.quantity, fr.reference);
        for (double& y : s.y)
            y *= k;
        s.unit = absoluteUnit(in.quantity);
    }
    return s;
}

} // namespace stability
