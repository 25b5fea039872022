// The main window's calibration: the "Calibrate" entry (through the panel's
// Calibrate) makes a new calibration window each time calibration begins; the
// measurement cycle writes the reference wavemeter's reading into the newest
// one; the record file reads the same WLM interface.

#include "calibration/calwidget.h"
#include "calibration/calwindow.h"
#include "calibration/wlm.h"
#include "core/wmv.h"
#include "mainwindow/wmwindow.h"
#include "measure/cycle.h"
#include "measureui/wmwidget.h"

#include <QCoreApplication>

#include <memory>

void WmWindow::installCalibration() {
    if (!w) return;
    Wmv& v = wmv_;
    Wavemeter& wm = wm_;
    // "wlmData" through the system's library search, then the program's folder.
    auto wlm = std::make_shared<WlmLibrary>(QStringLiteral("wlmData"),
                                            QCoreApplication::applicationDirPath());
    w->WLM_load = [&v, wlm] { return WLM_load(v, *wlm); };
    w->WLM_getwavelength = [wlm]() -> std::optional<double> {
        const double r = WLM_getwavelength(*wlm);
        if (r == 0.0) return std::nullopt;
        return r;
    };
    auto current = std::make_shared<QPointer<WmCalWidget>>();
    w->openCalWindow = [this, &v, &wm, wlm, current]() -> QWidget* {
        if (*current) (*current)->close(); // an earlier window closed from its title bar
        WmCalWindow win(v, wm, *wlm, this);
        *current = win.wid;
        return win.wid.data();
    };
    w->cycle().hooks().readReferenceWavemeter = [current] {
        if (*current) (*current)->readReference();
    };
}
