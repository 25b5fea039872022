/*
 * Runs the measurement without a screen: a loop steps the cycle, which reports to a view. The view
 * updates state, record and front panel but draws nothing. Displaying a reading stores the text
 * that a later panel update sends.
 */
#include "measure/measureservice.h"

#include "core/wmv.h"
#include "device/wavemeter.h"
#include "measure/displaystep.h"
#include "measure/record.h"

#include <iostream>

QuietView::QuietView(Wmv& wmv, Wavemeter& wm, Recorder& recorder)
    : wmv_(wmv), wm_(wm), recorder_(recorder) {}

void QuietView::WmRateUpdate() {
    // Called for its counters; the returned rate text is dropped.
    displaystep::rateUpdate(wmv_, cycle_ ? cycle_->now() : MeasureCycle::systemSeconds());
}

void QuietView::WmProfile_DisplayWave(const Reading& r) {
    lcdText_ = readout_.show(wmv_, r).lcd;
}

void QuietView::WmProfile_StatusBar() {
    // Nothing to show; the cycle reads and judges the pressure itself.
}

void QuietView::WmProfile_LCDupdate() {
    displaystep::lcdUpdate(wmv_, wm_, lcdText_);
}

void QuietView::WmProfile_Record(const Reading& r) {
    recorder_.line(r);
}

void QuietView::acquisitionChanged(bool on) {
    std::cout << (on ? "Acquisition started" : "Acquisition stopped") << std::endl;
}

MeasureService::MeasureService(Wmv& wmv, Wavemeter& wm)
    : wmv_(wmv), wm_(wm), recorder_(wmv), view_(wmv, wm, recorder_), cycle_(wmv, wm, view_),
      loop_(wmv, cycle_) {
    // The cycle's constructor takes the view, so the link back can only be set afterwards.
    view_.setCycle(&cycle_);
    displaystep::beginCycle(wmv_, cycle_.now());
    wm_.recordStamp = [this](const std::string& stamp) { recordReconnectStamp(wmv_, stamp); };
}

MeasureService::~MeasureService() {
    loop_.stop();
    // The callback captures this, and the wavemeter, held by reference, may outlive the service.
    wm_.recordStamp = nullptr;
}
