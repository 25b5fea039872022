// Spectrum-plot members of the measurement widget: the display step's plot
// refresh, zooming and the logarithmic axis.
#include "core/wmv.h"
#include "device/errors.h"
#include "device/wavemeter.h"
#include "measure/plotzoom.h"
#include "measureui/plotcanvas.h"
#include "measureui/wmwidget.h"

#include <QCheckBox>

#include <iostream>

ZoomWindow WmWidget::ZoomCentre(int dx) const {
    return zoomCentre(wmv_.y, wmv_.colstart, dx, wmv_.ncols_default);
}

// While zoomed, recomputes the window around the current spectrum but moves it only when
// zoomShouldMove agrees; otherwise the axis and the camera window stay as they are. Nothing is
// drawn here apart from what ZoomShift does on a move.
void WmWidget::WmProfile_PlotSpec() {
    if (wmv_.zoom != 1) {
        const int dx = zoomHalfWidth(wmv_.zoom);
        const ZoomWindow win = ZoomCentre(dx);
        if (zoomShouldMove(win.start, wmv_.zoomstart, dx)) {
            wmv_.zoomstart = win.start;
            wmv_.zoomncols = win.ncols;
            if (wmv_.fastzoom) wmv_.colstart = win.start;
            ZoomShift();
        }
    }
    plotPending_ = true; // shown with the readout (showScreen)
    screenChanged();
}

// zoom and the window fields must be set before ZoomShift, which reads them to choose its branch,
// program the camera and set the axis range.
void WmWidget::zoomTo(int factor) {
    wmv_.zoom = factor;
    const ZoomWindow win = ZoomCentre(zoomHalfWidth(factor));
    wmv_.zoomstart = win.start;
    wmv_.zoomncols = win.ncols;
    if (wmv_.fastzoom) {
        wmv_.colstart = win.start;
        wmv_.ncols = win.ncols;
    }
    ZoomShift();
}

void WmWidget::Zoom10() {
    setBox(zoom25Box, 0);
    const ZoomStep step = zoom10Clicked(wmv_.zoom);
    // UnZoom clears both boxes, so this button's box is set only after it.
    if (step.unzoomFirst) UnZoom();
    if (step.newZoom != 0) {
        zoomTo(step.newZoom);
        setBox(zoom10Box, 2);
    } else {
        setBox(zoom10Box, 0);
    }
}

void WmWidget::Zoom25() {
    setBox(zoom10Box, 0);
    const ZoomStep step = zoom25Clicked(wmv_.zoom);
    if (step.unzoomFirst) UnZoom();
    if (step.newZoom != 0) {
        zoomTo(step.newZoom);
        setBox(zoom25Box, 2);
    } else {
        setBox(zoom25Box, 0);
    }
}

void WmWidget::UnZoom() {
    // Must precede ZoomShift: any other value would take its zoomed branch and return before the
    // full spectrum is read.
    wmv_.zoom = 1;
    wmv_.rowstart = wmv_.row;
    wmv_.colstart = wmv_.colstart_default;
    wmv_.ncols = wmv_.ncols_default;
    wmv_.nrows = wmv_.nrows_default;
    setBox(zoom10Box, 0);
    setBox(zoom25Box, 0);
    ZoomShift();
}

void WmWidget::readFullSpectrum() {
    try {
        Wavemeter::Spectrum s = wm_.spectrum(wmv_.row);
        // Reached only when the read succeeded, so a failure leaves the old x and y together as a
        // matching pair.
        wmv_.x = std::move(s.x);
        wmv_.y = std::move(s.y);
    } catch (const std::exception& e) {
        // The next measurement step reconnects when the link is really lost;
        // the plot keeps the last spectrum meanwhile.
        std::cerr << "Unable to read the spectrum after zooming: " << e.what() << std::endl;
    }
}

void WmWidget::ZoomShift() {
    // The camera window goes first, because on unzooming the spectrum read below has to cover the
    // restored full window.
    if (wmv_.fastzoom) {
        try {
            wm_.camfov(wmv_.row);
            wm_.camtime(wmv_.shutter, wmv_.ncols);
        } catch (const std::exception& e) {
            std::cerr << "Unable to set the zoom window: " << e.what() << std::endl;
        }
    }
    if (wmv_.zoom != 1) {
        wmv_.pltmkr = wmv_.pltmkrzoom;
        if (canvas_) canvas_->zoomPlot();
        return;
    }
    readFullSpectrum();
    if (wmv_.simulate != 0.0) wmv_.y = wm_.noisygauss(wmv_.x, wmv_.y);
    wmv_.pltmkr = wmv_.pltmkrunzoom;
    if (canvas_) canvas_->initialise(wmv_.x, wmv_.y, wmv_.maxy);
    Log(wmv_.logy ? 2 : 0);
}

void WmWidget::Log(int state) {
    // The flag is set before updatePlot, which uses it to choose between raw and logarithmic
    // values. Flag and box are updated even when there is no canvas.
    wmv_.logy = state != 0;
    setBox(logBox, state);
    if (!canvas_) return;
    if (wmv_.logy)
        canvas_->initLogY(wmv_.maxy);
    else
        canvas_->initY(wmv_.maxy);
    canvas_->updatePlot(wmv_.y);
    canvas_->replot(); // the axis changed: full redraw
}
