// The main window's HDR spectrum and time-series windows: the menu entry and
// the panel's time-series button make them, and the measurement cycle reaches
// the open ones through its hooks.

#include "hdr/hdrwindow.h"
#include "mainwindow/tools.h"
#include "mainwindow/wmwindow.h"
#include "measure/cycle.h"
#include "measureui/wmwidget.h"
#include "timeseries/timewindow.h"

#include <memory>

void WmWindow::installCaptureWindows() {
    Wmv& v = wmv_;
    Wavemeter& wm = wm_;
    toolbox_->makeHdrWindow = [&v, &wm](QWidget* parent) -> QWidget* {
        return new WmHDRWindow(v, wm, parent);
    };
    if (!w) return;
    w->cycle().hooks().get_hdr = [&v] {
        auto* win = qobject_cast<WmHDRWindow*>(v.hdrwin.data());
        if (!win) {
            v.hdractive = false; // the window was closed by its frame
            return;
        }
        win->widget()->get_hdr();
    };

    // The newest time-series window receives the points (pausing and pressing
    // the panel button again opens another one).
    auto current = std::make_shared<QPointer<WmTimeWindow>>();
    w->openTimeWindow = [this, &v, current]() -> QWidget* {
        auto* win = new WmTimeWindow(v, this);
        *current = win;
        return win;
    };
    w->cycle().hooks().addPoint = [&v, current](double t, double dl) {
        if (!*current) {
            v.timeseries = false; // the window was closed by its frame
            return;
        }
        (*current)->widget()->addPoint(t, dl);
    };
}
