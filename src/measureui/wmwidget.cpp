/*
 * Wires the measurement together: the loop drives the cycle, the cycle calls back into the widget
 * as its view, and the recorder reaches the reference wavemeter through forwarding lambdas.
 * Construction registers the widget in the shared state and on the device, and the destructor
 * stops the loop before it takes those registrations back. The canvas is made separately by
 * createPlot; until then plot calls do nothing or give a default size.
 */
#include "measureui/wmwidget.h"

#include "core/wmv.h"
#include "device/errors.h"
#include "device/wavemeter.h"
#include "measure/cycle.h"
#include "measure/displaystep.h"
#include "measure/measureloop.h"
#include "measure/record.h"
#include "measure/recorder.h"
#include "measureui/plotcanvas.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <iostream>

WmWidget::WmWidget(Wmv& wmv, Wavemeter& wm, QWidget* parent) : QWidget(parent), wmv_(wmv), wm_(wm) {
    wmv_.w = this;
    cycle_ = std::make_unique<MeasureCycle>(wmv_, wm_, *this);
    displaystep::beginCycle(wmv_, cycle_->now());

    MeasureCycle::Hooks& h = cycle_->hooks();
    h.show2dImage = [this](bool reference) { WmProfile_2d_image(reference); };
    h.showRow = [this](int row) {
        if (rowSpinBox) {
            // Blocked so that a row set by the cycle does not come back as a user's edit.
            const QSignalBlocker block(rowSpinBox);
            rowSpinBox->setValue(row);
        }
    };
    wm_.recordStamp = [this](const std::string& stamp) { recordReconnectStamp(wmv_, stamp); };
    // While the link is restored (the measurement's thread, which is this
    // window's, blocked for seconds): the readout shows what the reading's
    // watchdog said ("instrument not answering") rather than a frozen value.
    wm_.whileWaiting = [this] {
        cycle_->bus().deliverPending();
        if (!screenDirty_) return;
        showScreen();
        // The blocked thread runs no event loop, so a scheduled update would not be painted;
        // repaint draws immediately.
        repaint();
    };

    recorder_ = std::make_unique<Recorder>(wmv_);
    // The hook is looked up at each call, so it may be set after construction; an empty one counts
    // as not found.
    recorder_->WLM_load = [this] { return WLM_load ? WLM_load() : false; };
    recorder_->WLM_getwavelength = [this] {
        return WLM_getwavelength ? WLM_getwavelength() : std::optional<double>();
    };
    loop_ = std::make_unique<MeasureLoop>(wmv_, *cycle_);
    loop_->afterStep = [this] {
        if (screenDue(cycle_->now())) showScreen();
    };

    buildPanel();
    // Started last, when the cycle, the recorder and the panel that a tick may use exist.
    loop_->start();
}

WmWidget::~WmWidget() {
    loop_->stop();
    if (wmv_.w == this) wmv_.w = nullptr;
    if (wmv_.fig == canvas_) wmv_.fig = nullptr;
    // The device is held by reference and can outlive the widget; its callbacks capture this, so
    // they are cleared.
    wm_.recordStamp = nullptr;
    wm_.whileWaiting = nullptr;
}

MeasureCycle& WmWidget::cycle() {
    return *cycle_;
}

void WmWidget::setServerPoll(std::function<void()> poll) {
    loop_->serverPoll = std::move(poll);
}

void WmWidget::StartStop() {
    cycle_->StartStop(); // the cycle reports the change back through acquisitionChanged
}

void WmWidget::WmProfile() {
    cycle_->WmProfile();
}

void WmWidget::acquisitionChanged(bool on) {
    if (startButton) {
        const QSignalBlocker block(startButton);
        startButton->setChecked(on);
    }
}

QWidget* WmWidget::createPlot(double widthInches, double heightInches) {
    if (canvas_) delete canvas_;
    // Each side has its own minimum: 5 x 7 inches becomes 6 x 7.
    canvas_ = new WmPlotCanvas(wmv_, this, std::max(widthInches, 6.0), std::max(heightInches, 4.0));
    wmv_.pltmkr = wmv_.zoom == 1 ? wmv_.pltmkrunzoom : wmv_.pltmkrzoom;
    canvas_->initialise(wmv_.x, wmv_.y, wmv_.maxy);
    return canvas_;
}

QSizeF WmWidget::plotSizeInches() const {
    return canvas_ ? canvas_->sizeInches() : QSizeF(6.0, 4.0);
}

void WmWidget::initialisePlot() {
    if (canvas_) canvas_->initialise(wmv_.x, wmv_.y, wmv_.maxy);
}

void WmWidget::WmProfile_2d_image(bool reference) {
    // An empty image has no minimum, so it is turned away before minCoeff.
    if (!canvas_ || wmv_.mimg.size() == 0) return;
    const double lo = wmv_.mimg.minCoeff();
    canvas_->setInsetImage(reference, wmv_.mimg, lo, wmv_.mimgmax);
}

void WmWidget::notAvailable(const QString& what) {
    const QString text = what + QStringLiteral(" not available yet");
    std::cout << text.toStdString() << std::endl;
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("vekwave"), text,
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Not modal, and show returns at once, so measuring goes on while the box is open; it deletes
    // itself on closing.
    box->setModal(false);
    box->show();
}
