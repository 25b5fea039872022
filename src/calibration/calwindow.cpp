#include "calibration/calwindow.h"

#include "calibration/calcanvas.h"
#include "calibration/calwidget.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QScreen>

#include <algorithm>

QPoint calWindowPosition(const QRect& mainFrame, const QSize& frame, const QRect& screen) {
    int x = mainFrame.x() + mainFrame.width();
    int y = mainFrame.y();
    if (screen.isValid()) {
        x = std::max(screen.left(), std::min(x, screen.left() + screen.width() - frame.width()));
        y = std::max(screen.top(), std::min(y, screen.top() + screen.height() - frame.height()));
    }
    return QPoint(x, y);
}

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
    QSize size = grid->sizeHint();
    if (avail.isValid()) size = size.boundedTo(avail.size() - QSize(16, 40)); // room for the frame
    w->resize(size);
    if (mainwin) {
        const QSize frame = size + QSize(16, 40);
        w->move(calWindowPosition(mainwin->frameGeometry(), frame, avail));
    }
}
