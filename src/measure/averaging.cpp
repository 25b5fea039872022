/*
 * Smooths results over successive measurement steps, with all state held in the Wmv record. Scalar
 * results pass through bounded queues whose means overwrite the step's own values, while spectra
 * and image patches use running averages weighted by avnum. The spectrum average must run before
 * the patch average, because it advances the avnum that both read.
 */
#include "measure/averaging_logic.h"

#include "analysis/numtext.h"
#include "core/wmv.h"

#include <cmath>
#include <numeric>

namespace averaging {

// With n = 0 the loop empties the queue and v still goes in, so at least one entry remains.
void pushBounded(std::deque<double>& q, double v, std::size_t n) {
    while (!q.empty() && q.size() >= n)
        q.pop_front();
    q.push_back(v);
}

double mean(const std::deque<double>& q) {
    if (q.empty()) return 0.0;
    return std::accumulate(q.begin(), q.end(), 0.0) / static_cast<double>(q.size());
}

// Four entries of 0.2 weigh 25 each, sum to 100 and give 0.1. The negated test also turns a NaN
// sum into none.
std::optional<double> weightedUncertainty(const std::deque<double>& weights) {
    const double s = std::sqrt(std::accumulate(weights.begin(), weights.end(), 0.0));
    if (!(s > 0)) return std::nullopt;
    return 1.0 / s;
}

void WmProfile_Average(Wmv& wmv, bool ok2d, bool withWidth) {
    const std::size_t n = static_cast<std::size_t>(std::max(wmv.avgcount, 1));
    pushBounded(wmv.avgq, wmv.wavelength, n);
    pushBounded(wmv.avguncq, wmv.waveunc, n);
    // The threshold keeps a zero uncertainty from becoming an infinite weight.
    if (withWidth && wmv.uncert > 1e-10) {
        pushBounded(wmv.davgq, 1.0 / (wmv.uncert * wmv.uncert), n);
        pushBounded(wmv.widthq, wmv.peakwidth, n);
    }
    wmv.wavelength = mean(wmv.avgq);
    wmv.waveunc = mean(wmv.avguncq);
    if (!wmv.widthq.empty()) wmv.peakwidth = mean(wmv.widthq);
    if (auto u = weightedUncertainty(wmv.davgq)) wmv.uncert = *u;
    if (ok2d) {
        pushBounded(wmv.avg2dcolq, wmv.col2d, n);
        pushBounded(wmv.avg2drowq, wmv.row2d, n);
        wmv.col2d = mean(wmv.avg2dcolq);
        wmv.row2d = mean(wmv.avg2drowq);
    }
}

void WmProfile_AvgSpec(Wmv& wmv) {
    // With avgcount 3 the weights run 1, 1/2, 1/3, 1/3: the first spectrum replaces whatever sumy
    // held.
    const double alpha = 1.0 / std::max(wmv.avnum, 1);
    if (wmv.sumy.size() == wmv.y.size() && !wmv.y.empty()) {
        for (std::size_t i = 0; i < wmv.y.size(); ++i)
            wmv.sumy[i] = wmv.sumy[i] * (1.0 - alpha) + wmv.y[i] * alpha;
        wmv.y = wmv.sumy;
    } else {
        wmv.sumy = wmv.y;
    }
    if (wmv.avnum < wmv.avgcount) ++wmv.avnum;
}

void WmProfile_Avg2d(Wmv& wmv) {
    const WmMatrix img = wmv.mimg.cast<double>();
    if (wmv.sum2d && wmv.avnum > 1 && wmv.sum2d->rows() == img.rows() &&
        wmv.sum2d->cols() == img.cols()) {
        // avnum is already one ahead here: after the second spectrum it is 3, giving weight 1/2.
        const double alpha = 1.0 / (wmv.avnum - 1);
        *wmv.sum2d = *wmv.sum2d * (1.0 - alpha) + img * alpha;
        // Only the displayed copy is rounded and limited to 16 bits; sum2d keeps its fractions.
        wmv.mimg = wmv.sum2d->array().round().cwiseMax(0.0).cwiseMin(65535.0).cast<std::uint16_t>();
    } else {
        wmv.sum2d = img;
    }
}

void avgSpecChanged(Wmv& wmv, bool on) {
    wmv.avgspectrum = on;
    if (on) {
        wmv.sumy = wmv.y;
        wmv.avnum = 1;
    }
}

std::optional<std::string> averageChanged(Wmv& wmv, const std::string& text) {
    const std::optional<double> v = parseNumber(text);
    if (!v) return std::to_string(wmv.avgcount);
    const double t = std::trunc(*v);
    // Clamping while still a double keeps a huge entry from overflowing the int.
    const int n = static_cast<int>(std::clamp(t, 1.0, static_cast<double>(wmv.maxavg)));
    wmv.avgcount = n;
    // "2.7" becomes 2 and counts as unlimited, so the text stands; "0" becomes 1 and is sent back.
    const bool limited = t != n;
    const std::size_t un = static_cast<std::size_t>(n);
    if (!wmv.avgspectrum) {
        for (auto* q :
             {&wmv.avgq, &wmv.avguncq, &wmv.davgq, &wmv.widthq, &wmv.avg2dcolq, &wmv.avg2drowq})
            while (q->size() > un)
                q->pop_front();
    } else {
        wmv.avgq.clear();
        wmv.avguncq.clear();
        wmv.davgq.clear();
        wmv.widthq.clear();
        // Weight 1 makes the next spectrum overwrite sumy, so it needs no clearing.
        wmv.avnum = 1;
    }
    if (limited) return std::to_string(n);
    return std::nullopt;
}

} // namespace averaging
