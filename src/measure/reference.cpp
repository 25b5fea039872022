// Reference-laser measurement: exposure, 2-D patch fit with 1-D fallback,
// reference row tracking and the queue of recent positions.
#include "measure/cycle.h"

#include "analysis/fit1d.h"
#include "analysis/scale.h"
#include "core/wmv.h"
#include "device/errors.h"
#include "device/wavemeter.h"
#include "measure/averaging_logic.h"
#include "measure/measureview.h"
#include "measure/peak_logic.h"
#include "measure/reference_logic.h"

#include <cmath>
#include <iostream>
#include <optional>

void MeasureCycle::WmProfile_MeasureRef() {
    Wmv& v = wmv_;
    RefExposeInit();
    v.ref_good = true;
    Spot spot;
    if (v.Fit2d) {
        spot = MeasureRef2d();
        if (v.show2d) WmProfile_2d_image(true);
    }
    if (!spot.ok) {
        v.ref2dcoeffs = v.ref2dcoeffs_init;
        v.ref_good = false;
        spot = MeasureRef1d();
        if (!spot.ok) return; // refcorrect and ref_time stay: the next step tries again
    }
    if (v.simulate != 0) {
        v.refcorrect = 0.0;
        v.ref_time = v.looptime;
        return;
    }
    v.ref_good = takeReference(spot, refHeight_, refNoise_);
}

bool MeasureCycle::takeReference(const Spot& spot, double height, double noise) {
    Wmv& v = wmv_;
    // Where the reference was last seen: the mean of the recent positions.
    const double expected = v.refcol - v.refcorrect;
    // A fit to noise (reference laser off) or to something else on the patch
    // is no reference position: the correction keeps what it has.
    if (!trust::referenceFitGood(height, noise, spot.col, expected)) return false;
    const std::size_t n = static_cast<std::size_t>(std::max(v.refavgnum, 1));
    std::optional<double> mean;
    if (!v.refcolq.empty()) mean = averaging::mean(v.refcolq);
    switch (trust_.refJump.offer(spot.col, mean ? &*mean : nullptr)) {
    case trust::RefJumpFilter::Outcome::hold:
        // A jump: not used until the next fits confirm it. ref_time stays,
        // so the next step measures again.
        return false;
    case trust::RefJumpFilter::Outcome::adopted:
        // Confirmed (a knock, a temperature step): the average restarts from
        // the fits that confirmed it, the older positions no longer apply.
        v.refcolq.clear();
        for (int i = 0; i < trust_.refJump.count(); ++i)
            averaging::pushBounded(v.refcolq, trust_.refJump.candidates()[i], n);
        trust_.refJump.clear();
        break;
    case trust::RefJumpFilter::Outcome::accept:
        averaging::pushBounded(v.refcolq, spot.col, n);
        break;
    }
    v.newrefcol = averaging::mean(v.refcolq);
    v.refcorrect = v.refcol - *v.newrefcol;
    v.ref_time = v.looptime;
    trust_.lastRefGood = v.looptime;
    return true;
}

void MeasureCycle::RefExposeInit() {
    Wmv& v = wmv_;
    const double r =
        reference::exposureRatio(v.ref_ratio, v.ref_height, v.ref_bgnd, v.maxy, v.saturated);
    v.swref = reference::shutterWidth(r, v.shutter, v.fitwidth, v.sw2dmax);
    v.ref_ratio = r;
}

MeasureCycle::Spot MeasureCycle::MeasureRef2d() {
    Wmv& v = wmv_;
    const double col = std::trunc(v.refcol - v.refcorrect);
    const Spot spot =
        WmProfile_2dfit(col, v.refrow, v.ref2dcoeffs, static_cast<long>(v.swref), true);
    if (!v.ycoeff.empty()) v.saturated = v.ycoeff[0] > v.maxy;
    refHeight_ = spot.ok ? v.ycoeff[0] : 0.0;
    refNoise_ = trust_.raw.noise;
    if (spot.ok) {
        v.ref_good = true;
        v.ref2dcoeffs = v.ycoeff;
        v.ref_height = v.ycoeff[0];
        v.ref_bgnd = v.ycoeff[5];
        v.refrowf = spot.row;
        if (v.simulate == 0) {
            if (auto n = peak::rowStepTowards(v.refrow, spot.row, v.fitheight)) v.refrow = *n;
        }
    }
    return spot;
}

MeasureCycle::Spot MeasureCycle::MeasureRef1d() {
    Wmv& v = wmv_;
    Spot spot;
    std::vector<double> ry;
    try {
        wm_.camfov(v.refrow);
        wm_.camtimesw(static_cast<long>(v.sw * v.ref_ratio), v.ncols);
        auto xy = wm_.spectrum(v.refrow);
        wm_.camtimesw(v.sw, v.ncols);
        ry = std::move(xy.y);
        if (v.debug & 128) {
            auto x = v.x;
            auto y = v.y;
            v.x = std::move(xy.x);
            v.y = ry;
            view_.WmProfile_PlotSpec();
            v.x = std::move(x);
            v.y = std::move(y);
        }
        wm_.camfov(v.row);
    } catch (const ReadoutError&) {
        std::cout << "Calling reconnect from MeasureRef1d" << std::endl;
        wm_.reconnect();
        return spot;
    } catch (const LinkError&) {
        std::cout << "Calling reconnect from MeasureRef1d" << std::endl;
        wm_.reconnect();
        return spot;
    }
    const std::size_t n = std::min(v.fit1dx.size(), ry.size());
    const LineFit f = fitmygz(v.fit1dx.data(), ry.data(), n, v.fitwidth, v.bgnd);
    v.bgnd = f.background;
    const double xc = v.colstart + f.centre;
    v.refwavelength1d = scalex(v.qcal, xc);
    // A failed fit's fallback centre is no reference position.
    if (!f.ok || !std::isfinite(*v.refwavelength1d)) return spot;
    v.ref_height = f.height;
    v.ref_bgnd = f.background;
    // The reference row's own noise, away from its line.
    refHeight_ = f.height;
    refNoise_ = trust::rowStats(ry.data(), ry.size(), trust_.scratch).noise;
    spot.ok = true;
    spot.col = xc;
    return spot;
}
