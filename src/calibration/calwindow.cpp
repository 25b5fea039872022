#include "calibration/calwindow.h"

#include "calibration/calcanvas.h"
#include "calibration/calwidget.h"

#include <QGridLayout>
#include <QGroupBox>

WmCalWindow::WmCalWindow(Wmv& wmv, Wavemeter& wm, WlmLibrary& wlm, QWidget* mainwin) {
    // A top-level window of its own (no parent), freed when it closes.
    auto* w = new WmCalWidget(wmv, wm, wlm);
    w->setAttribute(Qt::WA_DeleteOnClose);
    wid = w;
    if (mainwin) {
        const QRect f = mainwin->frameGeometry();
        w->move(f.x() + f.width(), f.y());
    }
    w->canvas = new WmPlotCalCanvas(wmv, w);
    w->canvas->initialise();
    auto* grid = new QGridLayout(w);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setHorizontalSpacing(2);
    grid->addWidget(w->canvas, 0, 0, 6, 8);
    grid->addWidget(w->entryGroup, 7, 0, 1, 3);
    grid->addWidget(w->coeffGroup, 7, 6, 1, 1);
    grid->addWidget(w->buttonRow, 8, 0, 1, 8);
}
