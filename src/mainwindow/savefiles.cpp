/*
 * Saves the spectrum, the plot and a full sensor image to files the user names. Each action asks
 * for a name through ctx.askSaveFile, starting in the data folder, and stops when the name comes
 * back empty. takeFolderOf must succeed before a file is written, because it creates the folder
 * and makes it the new data folder. snapImage acquires first and asks afterwards, with
 * ProgressWindow supplying the callbacks for the reading. Write failures go to standard output and
 * are not returned to the caller.
 */
#include "mainwindow/savefiles.h"

#include "core/wmv.h"
#include "device/errors.h"
#include "device/wavemeter.h"
#include "mainwindow/tiffwrite.h"
#include "mainwindow/toolcontext.h"
#include "mainwindow/toolrules.h"

#include <qcustomplot.h>

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtCore/QTextStream>
#include <QtWidgets/QApplication>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <iostream>

namespace {

QString dataDir(const ToolContext& ctx) {
    return QString::fromStdString(ctx.wmv.datadir);
}

// The "Progress" window of a full-image capture.
class ProgressWindow {
public:
    ProgressWindow(ToolContext& ctx) : ctx_(ctx) {}
    ~ProgressWindow() { delete window_; }

    // The callbacks capture this, so the ProgressWindow must outlive the call that uses them.
    Wavemeter::FullImageProgress hooks() {
        Wavemeter::FullImageProgress p;
        p.begin = [this](int nbands) { open(nbands); };
        p.progress = [this](int band) {
            if (bar_) bar_->setValue(band);
            // The reading is still in progress here, so pending events are handled by hand;
            // otherwise the window would not repaint and a click on Stop would wait until the end.
            QApplication::processEvents();
        };
        p.end = [this] {
            if (window_) window_->close();
        };
        return p;
    }

private:
    void open(int nbands) {
        window_ = new QWidget(nullptr, Qt::Window);
        window_->setWindowTitle(QStringLiteral("Progress"));
        window_->resize(210, 70);
        // 80 pixels above the main window, but not above 20: y = 300 gives 220, y = 50 gives 20.
        if (QWidget* m = ctx_.mainwin) window_->move(m->x() + 10, std::max(20, m->y() - 80));
        bar_ = new QProgressBar(window_);
        bar_->setGeometry(10, 10, 200, 20);
        bar_->setMaximum(nbands);
        auto* stop = new QPushButton(QStringLiteral("Stop"), window_);
        stop->move(100, 40);
        Wavemeter* wm = &ctx_.wm;
        QObject::connect(stop, &QPushButton::clicked, [wm] { wm->cancelbtn(); });
        window_->show();
    }

    ToolContext& ctx_;
    // Turns null if the window is deleted elsewhere, so end and the destructor do not touch a dead
    // widget.
    QPointer<QWidget> window_;
    QProgressBar* bar_ = nullptr;
};

} // namespace

void saveSpectrum(ToolContext& ctx) {
    const QString name =
        ctx.askSaveFile(QStringLiteral("Save spectrum as"), dataDir(ctx),
                        QStringLiteral("Spectrum data (*.dat);;All files (*)"), true);
    if (name.isEmpty()) return;
    if (!ctx.takeFolderOf(name)) return;
    const Wavemeter& wm = ctx.wm;
    const QString text =
        spectrumFileText(ctx.wmv.x, ctx.wmv.y, [&wm](double raw) { return wm.RawTowmvUnits(raw); });
    QFile file(name);
    bool ok = file.open(QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate);
    // flush reports errors of data that write has only buffered, for example on a full disk.
    if (ok) ok = file.write(text.toUtf8()) >= 0 && file.flush();
    if (!ok) std::cout << "Failed to save spectrum; filename " << name.toStdString() << std::endl;
}

void saveScreen(ToolContext& ctx, QCustomPlot* plot) {
    const QString name = ctx.askSaveFile(QStringLiteral("Save screenshot as"), dataDir(ctx),
                                         QStringLiteral("pdf and png (*)"), true);
    if (name.isEmpty()) return;
    const auto [png, pdf] = screenshotNames(name);
    if (!ctx.takeFolderOf(name)) return;
    bool ok = plot != nullptr;
    if (ok) ok = plot->savePng(png, plot->width(), plot->height(), 1.0);
    if (ok) ok = plot->savePdf(pdf, plot->width(), plot->height());
    if (!ok) std::cout << "Failed to save screenshot; filename " << name.toStdString() << std::endl;
}

void snapImage(ToolContext& ctx) {
    if (ctx.wmv.usb) {
        ctx.ask(
            QMessageBox::Information, QStringLiteral("vekwave"),
            QStringLiteral("<font color=#001043><b><center>Cannot acquire full image over USB."),
            QMessageBox::Ok);
        return;
    }
    QImage image;
    {
        // The inner block destroys the progress window before the file dialog opens.
        ProgressWindow progress(ctx);
        image = ctx.wm.fullimage(progress.hooks());
    }
    const QString name = ctx.askSaveFile(QStringLiteral("Save full image as"), dataDir(ctx),
                                         QStringLiteral(".tiff (*.tiff);;All files (*)"), true);
    if (name.isEmpty()) return;
    if (!ctx.takeFolderOf(name)) return;
    // The clock is read after the dialog, so the stamp is the time of saving, not of acquisition.
    const QString file = fullImageName(name, ctx.now());
    std::cout << "Writing data to file " << file.toStdString() << std::endl;
    const QString why = writeTiff16(file, image);
    if (!why.isEmpty())
        std::cout << "Failed to write full image " << file.toStdString() << "; "
                  << why.toStdString() << std::endl;
}
