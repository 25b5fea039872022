#include "calibration/calwindow.h"

#include "calibration/calcanvas.h"
#include "calibration/calwidget.h"
#include "vekui/windowplace.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QScreen>

#include <optional>

WmCalWindow::WmCalWindow(Wmv& wmv, Wavemeter& wm, WlmLibrary& wlm, QWidget* mainwin) {
    // A top-level window of its own (no parent), freed when it closes.
    auto* w = new WmCalWidget(wmv, wm, wlm);
    w->setAttribute(Qt::WA_DeleteOnClose);
    wid = w;
    w->canvas = new WmPlotCalCanvas(wmv, w);
    w->canvas->initialise();
    auto* grid = new QGridLayout(w);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setHorizontalSpacing(2);
    grid->addWidget(w->canvas, 0, 0, 6, 8);
    grid->addWidget(w->entryGroup, 7, 0, 1, 3);
    grid->addWidget(w->coeffGroup, 7, 6, 1, 1);
    grid->addWidget(w->buttonRow, 8, 0, 1, 8);

    // Its full size where the screen allows (the plot wants its 4 x 4 inches),
    // beside the main window and on the same screen.
    QScreen* screen = mainwin && mainwin->screen() ? mainwin->screen() : w->screen();
    const QRect avail = screen ? screen->availableGeometry() : QRect();
    const QSize frame(16, 40); // room for the window frame
    const WindowPlace place =
        placeBesideMain(avail, mainwin ? std::optional(mainwin->frameGeometry()) : std::nullopt,
                        grid->sizeHint(), frame);
    w->resize(place.size);
    if (mainwin) w->move(place.topLeft);
}
