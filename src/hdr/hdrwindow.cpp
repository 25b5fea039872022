/*
 * Runs the HDR capture from shutter settings to plot and file, with the shared Wmv as the store
 * between steps. get_hdr reads the spectra through capture, obtains a background from BgndHDR if
 * none is held, checks that both used equal exposures, stitches, stores the results in wmv_ and
 * hands the two curves to the canvas. SaveHDR later reads those stored results, so it works on the
 * last capture without touching the device. The hdractive flag carries the Go/Stop state, and
 * showGoStop has to follow each change of it to keep the button text right.
 */
#include "hdr/hdrwindow.h"

#include "analysis/sensor_timing.h"
#include "analysis/units.h"
#include "core/wmvair.h"
#include "device/errors.h"
#include "device/wavemeter.h"
#include "hdr/hdr_logic.h"
#include "vekui/windowplace.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <iostream>
#include <stdexcept>

namespace {

const QColor kLabelGrey = QColor::fromRgbF(0.3, 0.3, 0.3);

// A free function because the canvas constructor needs the colour for its base class, before the
// canvas itself exists. The parent's window colour is the fallback given to literalColour, or
// white without a parent.
QColor windowColour(const Wmv& wmv, QWidget* parent) {
    return literalColour(wmv.bgndcol,
                         parent ? parent->palette().window().color() : QColor(Qt::white));
}

} // namespace

// ------------------------------------------------------------- canvases

WmHDRCanvas::WmHDRCanvas(const Wmv& wmv, QWidget* parent)
    : WmCanvas(parent, 5.0, 5.0, windowColour(wmv, parent)) {
    xAxis->setLabel(QString::fromUtf8("\u03BB (nm)"));
    yAxis->setLabel(QStringLiteral("Intensity (dB)"));
    xAxis->setLabelColor(kLabelGrey);
    yAxis->setLabelColor(kLabelGrey);
    yAxis->setTicks(true);
    yAxis->setTickLabels(true);
}

WmPlotHDRCanvas::WmPlotHDRCanvas(const Wmv& wmv, QWidget* parent) : WmHDRCanvas(wmv, parent) {}

// Has to run before HDRplot, which draws nothing while the graph pointers are null. Clearing the
// old graphs first lets it be called again without leaving stale curves.
void WmPlotHDRCanvas::initialise(const std::vector<double>& x) {
    clearGraphs();
    x_ = QVector<double>(x.begin(), x.end());
    stitched_ = addGraph();
    smoothed_ = addGraph();
    QPen light(QColor(158, 218, 229));
    light.setWidthF(0.4);
    QPen dark(QColor(31, 119, 180));
    dark.setWidthF(0.4);
    stitched_->setPen(light);
    smoothed_->setPen(dark);
    if (!x.empty()) {
        const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
        // An axis needs a width above zero: a single point at 780 gives the range 780 to 781.
        xAxis->setRange(*lo, *hi > *lo ? *hi : *lo + 1.0);
    }
    yAxis->setRange(-80.0, 0.0);
    replot();
}

// Both curves must match the axis given to initialise point for point. On any other length the
// call returns and the earlier curves stay on screen.
void WmPlotHDRCanvas::HDRplot(const std::vector<double>& final, const std::vector<double>& smooth) {
    if (!stitched_ || static_cast<std::size_t>(x_.size()) != final.size() ||
        final.size() != smooth.size())
        return;
    stitched_->setData(x_, QVector<double>(final.begin(), final.end()));
    smoothed_->setData(x_, QVector<double>(smooth.begin(), smooth.end()));
    replot();
    // Lets the window repaint and react during continuous capture. Clicks waiting in the queue,
    // such as Stop or Exit, can therefore run here, before the caller continues.
    QApplication::processEvents();
}

// ------------------------------------------------------------- widget

WmHDRWidget::WmHDRWidget(Wmv& wmv, Wavemeter& wm, QWidget* parent)
    : QWidget(parent), wmv_(wmv), wm_(wm) {
    // A background kept from an earlier window was taken with the exposures
    // its last capture was stitched with.
    if (wmv_.hdr_havebgnd && wmv_.hdr_times.size() == hdr::kExposures) bgndTimes_ = wmv_.hdr_times;
    // Must come after the copy into bgndTimes_ above. The other way round, an old background would
    // appear to have today's exposures and the check in get_hdr could not notice a change.
    wmv_.hdr_times = TimesHDR();
    canvas = new WmPlotHDRCanvas(wmv_, this);
    canvas->initialise(wm_.spectrum_xonly());
    singleButton = new QPushButton(QStringLiteral("Single"), this);
    bgndButton = new QPushButton(QStringLiteral("&Bgnd"), this);
    saveButton = new QPushButton(QStringLiteral("&Save"), this);
    goButton = new QPushButton(QStringLiteral("&Go"), this);
    exitButton = new QPushButton(QStringLiteral("&Exit"), this);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setHorizontalSpacing(2);
    grid->addWidget(canvas, 0, 0, 1, 10);
    auto* row = new QHBoxLayout;
    const QPushButton* last = exitButton;
    // Stretch goes between neighbours but not after the last button, so the row fills the full
    // width with Single at the left edge and Exit at the right.
    for (QPushButton* b : {singleButton, bgndButton, saveButton, goButton, exitButton}) {
        row->addWidget(b);
        if (b != last) row->addStretch(1);
    }
    grid->addLayout(row, 2, 0, 1, 10);
    // Only the canvas row takes up extra height when the window grows.
    grid->setRowStretch(0, 1);

    connect(singleButton, &QPushButton::clicked, this, [this] { get_hdr(); });
    connect(bgndButton, &QPushButton::clicked, this, [this] { BgndHDR(); });
    connect(saveButton, &QPushButton::clicked, this, [this] { SaveHDR(); });
    connect(goButton, &QPushButton::clicked, this, [this] { GoStopHDR(); });
    connect(exitButton, &QPushButton::clicked, this, [this] { AbortHDR(); });
    showGoStop();
}

// Computed afresh on each call from the present ncols and maxshutter, so a change of either can
// show up as times that differ from bgndTimes_.
std::vector<double> WmHDRWidget::TimesHDR() const {
    std::vector<double> t;
    for (long sw : hdr::kShutterWidths)
        t.push_back(sw_to_tms(limitShutterWidth(sw, wmv_.ncols, wmv_.maxshutter), wmv_.ncols));
    return t;
}

// Shared by the laser spectra and the background, so both are read in the same order of shutter
// widths and entry i of one belongs to entry i of the other.
WmHDRWidget::Spectra WmHDRWidget::capture() {
    Spectra s;
    s.times = TimesHDR();
    try {
        for (long sw : hdr::kShutterWidths) {
            wm_.camtimesw(sw, wmv_.ncols);
            auto xy = wm_.spectrum(wmv_.row);
            s.x.push_back(std::move(xy.x));
            s.y.push_back(std::move(xy.y));
        }
    } catch (...) {
        // The sensor would otherwise stay at an HDR exposure after a failed readout, and the
        // normal measurement would go on with it. The exception then passes on to the caller,
        // which reports it.
        wm_.camtimesw(wmv_.sw, wmv_.ncols);
        throw;
    }
    wm_.camtimesw(wmv_.sw, wmv_.ncols);
    return s;
}

WmHDRWidget::Spectra WmHDRWidget::SpectraHDR() {
    return capture();
}

bool WmHDRWidget::BgndHDR() {
    bool go = false;
    if (askBlockLaser) {
        go = askBlockLaser();
    } else {
        const QString text =
            QStringLiteral("<font color=#001043><b><center>Please block laser to acquire "
                           "background on wavemeter ") +
            QString::fromStdString(wmv_.serial) + QStringLiteral(".  Ready to continue?");
        // Only Yes goes on; closing the box counts as Cancel.
        go = QMessageBox::question(this, QStringLiteral("Waiting for you to block laser"), text,
                                   QMessageBox::Yes | QMessageBox::Cancel) == QMessageBox::Yes;
    }
    if (!go) {
        // Cancel stops continuous capture (it would only ask again at the
        // next display step); it never switches it on.
        wmv_.hdractive = false;
        showGoStop();
        return false;
    }
    try {
        // Captured into a local first: if a readout throws, the previous background, its times and
        // hdr_havebgnd remain as they were and still belong together.
        const Spectra bg = capture();
        wmv_.hdr_by = bg.y;
        bgndTimes_ = bg.times;
    } catch (const ReadoutError& e) {
        message(QStringLiteral("HDR background not captured: ") + QString::fromUtf8(e.what()));
        return false;
    }
    wmv_.hdr_havebgnd = true;
    return true;
}

// Every path out, whether cancelled, failed or complete, passes the restoring lines at the end,
// since the exceptions handled here do not leave the function.
bool WmHDRWidget::get_hdr() {
    const int sw = wmv_.sw;
    const double shutter = wmv_.shutter;
    bool done = false;
    try {
        Spectra s = SpectraHDR();
        // The background is asked for only when none is held, and after the laser spectra are
        // already in s, so blocking the laser at this point does not spoil them. A cancelled
        // question skips the stitching and returns false.
        if (wmv_.hdr_havebgnd || BgndHDR()) {
            // Levels scale with the exposures actually made (the longest is
            // limited to maxshutter), and the background must have had the same.
            if (!bgndTimes_.empty() && bgndTimes_ != s.times)
                throw std::invalid_argument("the exposures changed since the background");
            // Reached only with matching exposures. The comparison above can be exact because both
            // lists come from the same calculation in TimesHDR. After a mismatch hdr_havebgnd
            // stays set, so further captures fail likewise until BgndHDR succeeds.
            wmv_.hdr_times = s.times;
            auto st = hdr::stitch_hdr(wmv_.hdr_times, s.y, wmv_.hdr_by);
            wmv_.hdr_x = s.x.front();
            // Moved only after stitch_hdr has read s.y. If stitching throws, the stored spectra
            // and curves are still those of the previous capture.
            wmv_.hdr_y = std::move(s.y);
            wmv_.hdr_final = std::move(st.final);
            wmv_.hdrsg = std::move(st.smooth);
            canvas->HDRplot(wmv_.hdr_final, wmv_.hdrsg);
            done = true;
        }
    } catch (const ReadoutError& e) {
        message(QStringLiteral("HDR capture failed: ") + QString::fromUtf8(e.what()));
    } catch (const std::invalid_argument& e) {
        // The read-out width or the exposures changed since the background
        // was taken.
        message(QStringLiteral("HDR capture not stitched: ") + QString::fromUtf8(e.what()) +
                QStringLiteral("; capture a new background"));
    }
    // Puts back the measurement's own exposure settings as they were on entry.
    wmv_.sw = sw;
    wmv_.shutter = shutter;
    return done;
}

void WmHDRWidget::SaveHDR() {
    hdr::SaveData d;
    d.times = wmv_.hdr_times;
    d.y = wmv_.hdr_y;
    d.b = wmv_.hdr_by;
    d.final = wmv_.hdr_final;
    d.smooth = wmv_.hdrsg;
    d.rawx = wmv_.hdr_x; // the axis the spectra were captured on
    const AirState air = airOf(wmv_);
    // Converts the captured raw axis to the display unit and air state in force now, at saving,
    // which may differ from those at capture.
    for (double raw : d.rawx)
        d.unitx.push_back(RawTowmvUnits(raw, wmv_.units, wmv_.wave_mult, air));
    // Checked before a path is asked for, so the user does not choose a file for data that cannot
    // be saved.
    const std::string problem = hdr::saveProblem(d);
    if (!problem.empty()) {
        message(QString::fromStdString(problem));
        return;
    }
    const QString path =
        askSaveFile
            ? askSaveFile()
            : QFileDialog::getSaveFileName(this, QStringLiteral("Save as"), QDir::currentPath(),
                                           QStringLiteral("Spectrum data (*.dat);;All files (*)"));
    if (path.isEmpty()) return;
    QFile f(path);
    const QByteArray text = QByteArray::fromStdString(hdr::hdrFileText(d));
    // The file is written only if it opened, replacing any earlier content. A short count, or -1
    // from write, is reported as a failure.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size()) {
        message(QStringLiteral("Could not write ") + path + QStringLiteral(": ") + f.errorString());
        return;
    }
}

// Only flips the flag; no spectrum is taken here.
void WmHDRWidget::GoStopHDR() {
    wmv_.hdractive = !wmv_.hdractive;
    showGoStop();
}

void WmHDRWidget::AbortHDR() {
    // Cleared before closing, because wmv_ outlives this window and the flag would otherwise stay
    // on.
    wmv_.hdractive = false;
    showGoStop();
    // Closes whatever top-level window holds this widget, not just the widget.
    if (QWidget* top = window()) top->close();
}

void WmHDRWidget::showGoStop() {
    goButton->setText(wmv_.hdractive ? QStringLiteral("Stop") : QStringLiteral("&Go"));
}

void WmHDRWidget::message(const QString& text) {
    std::cout << text.toStdString() << std::endl;
    // A set hook replaces the box entirely, so nothing appears on screen.
    if (tell) {
        tell(text);
        return;
    }
    // Shown without waiting for an answer, so a failure during continuous capture does not block
    // the caller. The box deletes itself when closed.
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("vekwave"), text,
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

// ------------------------------------------------------------- window

WmHDRWindow::WmHDRWindow(Wmv& wmv, Wavemeter& wm, QWidget* mainwin)
    : QWidget(nullptr), widget_(new WmHDRWidget(wmv, wm, this)) {
    // The window has no parent to delete it, so closing it frees it together with widget_, its
    // child.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Vekonis Wavemeter HDR"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(widget_);
    // Wholly on the main window's screen: beside the main window where it
    // fits, else against the screen's right edge; never larger than the screen.
    QScreen* screen = mainwin ? mainwin->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QSize frame(16, 40); // room for the window frame
    // The wanted size takes the larger of hint and minimum in each direction: a hint of 600x400
    // with a minimum of 640x300 asks for 640x400.
    const WindowPlace place =
        placeBesideMain(screen->availableGeometry(),
                        mainwin ? std::optional(mainwin->frameGeometry()) : std::nullopt,
                        sizeHint().expandedTo(minimumSizeHint()), frame);
    resize(place.size);
    move(place.topLeft);
}
