/*
 * Decides when a lost line is worth a search, locates the spot in a block of pixels and proposes
 * an exposure for reading it. Watch holds the only lasting state, two times that must come from
 * the same clock. The caller feeds it with step(), asks due() and reports a search through
 * searched(). A Found from findSpot() then supplies the level, peak and clipping flag that
 * exposureAfterFind() scales by.
 */
#include "measure/reacquire.h"

#include "analysis/trust.h"

#include <algorithm>
#include <cmath>

namespace reacquire {

void Watch::step(double t, bool seen) {
    if (seen) {
        missingSince_.reset();
        // Forgetting the last search lets the next loss be searched after kSearchAfterS alone.
        lastSearch_.reset();
        return;
    }
    // Only the first missed step sets the time; overwriting it each step would keep the wait from
    // ever building up.
    if (!missingSince_) missingSince_ = t;
}

// Asking changes nothing, so this stays true until searched() or a seen line. Missing since 10.0 s
// and searched at 10.5 s, the line is next due at 11.5 s.
bool Watch::due(double t) const {
    if (!missingSince_ || t - *missingSince_ < kSearchAfterS) return false;
    return !lastSearch_ || t - *lastSearch_ >= kSearchEveryS;
}

void Watch::searched(double t) {
    lastSearch_ = t;
}

double Watch::missingFor(double t) const {
    return missingSince_ ? t - *missingSince_ : 0.0;
}

std::optional<Found> findSpot(const Band& band, const Box& skip, int maxy) {
    const int rows = band.rows, cols = band.cols;
    if (rows <= 0 || cols <= 0 || band.px.size() < static_cast<std::size_t>(rows) * cols)
        return std::nullopt;
    auto at = [&](int r, int c) {
        return static_cast<double>(band.px[static_cast<std::size_t>(r) * cols + c]);
    };
    // The level and noise of the band: every pixel outside the skipped box.
    std::vector<double> all;
    all.reserve(band.px.size());
    int br = -1, bc = -1;
    // Pixels are unsigned, so the first one outside the box beats -1, and br stays negative only
    // if the box covers everything.
    double best = -1.0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            if (skip.holds(band.row0 + r, band.col0 + c)) continue;
            const double v = at(r, c);
            all.push_back(v);
            if (v > best) {
                best = v;
                br = r;
                bc = c;
            }
        }
    if (br < 0 || all.size() < 16) return std::nullopt;
    std::vector<double> scratch;
    const trust::RowStats s = trust::rowStats(all.data(), all.size(), scratch);
    if (!(best - s.median >= trust::kNoSignalSnr * s.noise)) return std::nullopt;
    Found f;
    f.peak = best;
    f.median = s.median;
    f.noise = s.noise;
    f.clipped = best >= maxy - 1;
    // Centre: the centroid of the light above the level around the
    // brightest pixel, taken three times, each around the one before (a
    // clipped spot's brightest pixel is the first of its plateau, not its
    // centre).
    double cr = br, cc = bc;
    for (int pass = 0; pass < 3; ++pass) {
        const int r0 = static_cast<int>(std::lround(cr)), c0 = static_cast<int>(std::lround(cc));
        double w = 0.0, wr = 0.0, wc = 0.0;
        for (int r = std::max(0, r0 - kCentroidRows); r <= std::min(rows - 1, r0 + kCentroidRows);
             ++r)
            for (int c = std::max(0, c0 - kCentroidCols);
                 c <= std::min(cols - 1, c0 + kCentroidCols); ++c) {
                if (skip.holds(band.row0 + r, band.col0 + c)) continue;
                // Only the excess over median plus three sigmas is weight, so plain background
                // does not drag the centroid towards the window's middle.
                const double v = std::max(0.0, at(r, c) - s.median - 3.0 * s.noise);
                w += v;
                wr += v * r;
                wc += v * c;
            }
        // With no light above the threshold the centre of the pass before stands, which also
        // avoids dividing by zero.
        if (!(w > 0.0)) break;
        cr = wr / w;
        cc = wc / w;
    }
    f.row = band.row0 + cr;
    f.col = band.col0 + static_cast<int>(std::lround(cc));
    return f;
}

std::optional<double> exposureAfterFind(double shutter, const Found& f, int maxy, double automax) {
    double next = shutter;
    if (f.clipped) {
        next = shutter * 0.1;
    } else {
        const double above = f.peak - f.median;
        if (!(above > 0.0)) return std::nullopt;
        // The level does not scale with exposure here, only the light above it. At 2 ms with peak
        // 1100, median 100 and maxy 4096 this gives 2 * (2457.6 - 100) / 1000, about 4.72 ms.
        next = shutter * (0.6 * maxy - f.median) / above;
    }
    // The inner max keeps the upper limit from falling below the lower one, which std::clamp
    // requires.
    next = std::clamp(next, 0.01, std::max(automax, 0.01));
    if (!std::isfinite(next) || std::fabs(next - shutter) <= 0.1 * shutter) return std::nullopt;
    return next;
}

} // namespace reacquire
