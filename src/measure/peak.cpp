// Line measurement: 1-D line fit, 2-D spot fit of the image patch, row tracking.
#include "measure/cycle.h"

#include "analysis/fit1d.h"
#include "analysis/fit2d.h"
#include "analysis/scale.h"
#include "analysis/sensor_timing.h"
#include "core/wmv.h"
#include "device/errors.h"
#include "device/wavemeter.h"
#include "measure/peak_logic.h"

#include <algorithm>
#include <cmath>
#include <iostream>

MeasureCycle::Peak MeasureCycle::WmProfile_MeasurePeak() {
    Wmv& v = wmv_;
    Peak result{v.col2d, false};
    const double s = peak::pmPerPixel(v.qcal);

    // Saturation first: a saturated spectrum gives no reading at all, so it
    // must not reach the values that are served and recorded.
    const auto m = peak::maxWithoutEnds(v.y, v.fitwidth / 2);
    if (m) {
        v.maxval = m->value;
        v.saturated = peak::isSaturated(v.maxval, v.maxy);
    }

    // 1-D fit: in 1-D mode, or beside the 2-D fit for detailed recording.
    if (!v.Fit2d || ((v.debug & 1) && v.record)) {
        v.peak_good = false;
        const std::size_t n = std::min(v.fit1dx.size(), v.y.size());
        const LineFit f = fitmygz(v.fit1dx.data(), v.y.data(), n, v.fitwidth, v.bgnd);
        v.bgnd = f.background;
        const double c = v.colstart + f.centre;
        const double w1d = scalex(v.qcal, c);
        // A failed fit returns its fallback centre: that is no peak; nor is a
        // line on a saturated spectrum.
        if (f.ok && std::isfinite(w1d) && m && !v.saturated) {
            v.wavelength1d = w1d;
            v.col1d = c;
            if (!v.Fit2d) {
                // The reading itself (wavelength, time) is written by the
                // cycle once the measurement is judged good.
                v.uncert = f.uncertainty * s;
                v.peakwidth = std::fabs(f.width) * s;
                v.peak_good = true;
                v.col2d = result.xc = c;
                result.fitted = true;
                result.height = f.height;
                result.width = f.width;
            }
        }
        if (!v.Fit2d) return result;
    }

    if (!m) {
        v.peak_good = false;
        return result;
    }
    const double xcentre = v.colstart + m->index;
    if (v.saturated) v.peak_good = false;

    if (v.Fit2d && !v.saturated) {
        const long e =
            std::clamp<long>(tms_to_sw(v.shutter, v.fitwidth), 1, std::max(v.sw2dmax, 1));
        const Spot spot = WmProfile_2dfit(xcentre, v.row, v.gauss2dcoeffs, e, false);
        if (v.avgcount != 1 && v.avgspectrum) WmProfile_Avg2d();
        if (v.show2d) WmProfile_2d_image(false);
        if (spot.ok) {
            v.uncert = s * std::sqrt(std::fabs(v.yvars(1, 1)));
            v.peakwidth = s * std::fabs(v.ycoeff[3]);
            v.col2d = result.xc = spot.col;
            v.row2d = spot.row;
            v.gauss2dcoeffs = v.ycoeff;
            v.peak_good = true;
            result.ok2d = true;
            result.fitted = true;
            result.height = v.ycoeff[0];
            result.width = v.ycoeff[3];
            result.patchSaturated = peak::isSaturated(v.mimgmax, v.maxy);
        } else {
            v.peak_good = false;
            v.gauss2dcoeffs = v.gauss2dcoeffs_init;
        }
    }
    return result;
}

MeasureCycle::Spot MeasureCycle::WmProfile_2dfit(double c, int r, std::vector<double>& p, long e,
                                                 bool reference) {
    Wmv& v = wmv_;
    Spot spot;
    const int h = v.fitwidth / 2;
    int xs = 0;
    int ys = 0;
    try {
        auto mi = wm_.microimage(static_cast<int>(c), r, e);
        xs = mi.col;
        ys = mi.row;
    } catch (const ReadoutError& err) {
        std::cout << "Unable to read the image patch: " << err.what() << std::endl;
        return spot;
    } catch (const LinkError&) {
        std::cout << "Calling reconnect from 2dfit" << std::endl;
        wm_.reconnect();
        return spot;
    }
    const int rows = static_cast<int>(v.mimg.rows());
    const int cols = static_cast<int>(v.mimg.cols());
    if (rows != v.fitheight || cols != v.fitwidth) return spot;

    std::vector<double> img(static_cast<std::size_t>(rows * cols));
    if (v.simulate != 0) {
        // The simulated line's column through the whole scale, not its linear term.
        double xoff = 0.0;
        if (!reference) {
            const double col = columnOfWavelength(v.qcal, v.simulate, xs + h);
            const double q1 = v.qcal.size() > 1 ? v.qcal[1] : 1.0;
            xoff = std::isfinite(col) ? col - xs - h : (v.simulate - scalex(v.qcal, xs)) / q1 - h;
        }
        img = wm_.noisygauss2d(rows, cols, xoff);
        for (int i = 0; i < rows * cols; ++i)
            v.mimg.data()[i] = static_cast<std::uint16_t>(
                std::clamp(std::round(img[static_cast<std::size_t>(i)]), 0.0, 65535.0));
    } else {
        for (int i = 0; i < rows * cols; ++i)
            img[static_cast<std::size_t>(i)] = v.mimg.data()[i];
    }
    v.mimgmax = v.mimg.size() ? static_cast<int>(v.mimg.maxCoeff()) : 0;

    if (!v.gauss2d || p.size() < 6) return spot;
    p[0] = v.mimgmax - p[5];
    const SpotFit fit =
        (v.fit2dgrot && p.size() >= 7) ? fit2dgrot(img, rows, cols, p) : fit2dg(img, rows, cols, p);
    v.ycoeff = fit.coeff;
    v.yvars = fit.covar;
    if (!fit.ok || fit.coeff.size() < 6 || fit.covar.rows() < 2) return spot;
    if (!peak::acceptSpotFit(fit.coeff, fit.covar(1, 1), v.maxy, h, v.fitheight / 2)) return spot;
    spot.ok = true;
    spot.col = xs + h + fit.coeff[1];
    // The patch is upside down: its last row is the first sensor row ys, and
    // the grid's y = 0 sits on patch row fitheight/2, sensor row
    // ys + fitheight/2 - 1.
    spot.row = ys + v.fitheight / 2 - 1 - fit.coeff[2];
    return spot;
}

void MeasureCycle::WmProfile_2d_image(bool reference) {
    Wmv& v = wmv_;
    if ((v.continuous || v.looptime - v.timelastint > v.interval) && hooks_.show2dImage)
        hooks_.show2dImage(reference);
}

void MeasureCycle::changeRow(int n) {
    Wmv& v = wmv_;
    n = peak::clampRow(n, v.fitheight, v.sensorheight);
    if (hooks_.showRow) hooks_.showRow(n);
    if (v.focusRefRow) {
        v.refrow = n;
    } else {
        v.rowstart = v.row = n;
        wm_.camfov(n);
    }
    // The focus window (when open) follows the row from its own image through
    // hooks().updateFocus, called after each spectrum read.
}
