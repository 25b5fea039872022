/*
 * Joins the measurement cycle to the screen: a fast timer drives the cycle, the screen refresh and
 * the server poll in turn, all on the GUI thread. The widget owns the cycle and lends itself to it
 * through hooks, while wmv_ carries the shared state between them. Changes made by the cycle come
 * back through the hooks and acquisitionChanged, which set the controls with their signals
 * blocked.
 */
#include "measure/wmwidget.h"

#include "core/wmv.h"
#include "device/errors.h"
#include "device/wavemeter.h"
#include "measure/cycle.h"
#include "measure/plotcanvas.h"
#include "measure/record.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimerEvent>

#include <algorithm>
#include <iostream>

WmWidget::WmWidget(Wmv& wmv, Wavemeter& wm, QWidget* parent) : QWidget(parent), wmv_(wmv), wm_(wm) {
    wmv_.w = this;
    cycle_ = std::make_unique<MeasureCycle>(wmv_, wm_, *this);
    wmv_.gotime = cycle_->now();
    wmv_.timelastint = -1.0;
    wmv_.ratecount = 10;
    wmv_.timecount = wmv_.gotime;
    wmv_.record = false;
    wmv_.avgspectrum = false;

    MeasureCycle::Hooks& h = cycle_->hooks();
    h.show2dImage = [this](bool reference) { WmProfile_2d_image(reference); };
    h.showRow = [this](int row) {
        if (rowSpinBox) {
            // The row comes from the cycle, so the box must not announce it again as if the user
            // had chosen it.
            const QSignalBlocker block(rowSpinBox);
            rowSpinBox->setValue(row);
        }
    };
    wm_.recordStamp = [this](const std::string& stamp) { recordReconnectStamp(wmv_, stamp); };

    buildPanel();
    // Started last, so that no tick meets a half-built panel.
    timer_.start(1, this);
}

WmWidget::~WmWidget() {
    timer_.stop();
    // The shared pointers are cleared only while they still point here, so another widget that has
    // taken them over keeps its entry.
    if (wmv_.w == this) wmv_.w = nullptr;
    if (wmv_.fig == canvas_) wmv_.fig = nullptr;
    // The callback captures this and the wavemeter outlives the widget, so it has to go.
    wm_.recordStamp = nullptr;
}

MeasureCycle& WmWidget::cycle() {
    return *cycle_;
}

void WmWidget::setServerPoll(std::function<void()> poll) {
    serverPoll_ = std::move(poll);
}

void WmWidget::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timer_.timerId()) {
        // Other timers of the widget belong to the base class.
        QWidget::timerEvent(event);
        return;
    }
    // A sub-step that lets events run must not start another step.
    if (cycle_->busy()) return;
    if (wmv_.acquire) {
        // The destructor clears inTick_ even when tick() leaves by an exception.
        struct TickFlag {
            bool& f;
            explicit TickFlag(bool& flag) : f(flag) { f = true; }
            ~TickFlag() { f = false; }
        } flag(inTick_);
        cycle_->tick();
    }
    // Outside the acquire branch, so the screen is still refreshed while acquisition is off.
    if (screenDue(cycle_->now())) showScreen();
    if (!wmv_.usb && wmv_.server_port != 0 && serverPoll_) serverPoll_();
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
    canvas_ = new WmPlotCanvas(wmv_, this, std::max(widthInches, 6.0), std::max(heightInches, 4.0));
    // Chosen by the zoom state before initialise() draws the plot.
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
    // minCoeff needs at least one element, so an empty image is left out.
    if (!canvas_ || wmv_.mimg.size() == 0) return;
    const double lo = wmv_.mimg.minCoeff();
    canvas_->setInsetImage(reference, wmv_.mimg, lo, wmv_.mimgmax);
}

void WmWidget::notAvailable(const QString& what) {
    const QString text = what + QStringLiteral(" not available yet");
    std::cout << text.toStdString() << std::endl;
    // Shown without blocking, so the measurement timer runs on; the box is made on the heap and
    // deletes itself when closed.
    auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("vekwave"), text,
                                QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}
