// The measurement without a window: the same cycle, loop and recording as
// the measurement widget, with a view that shows nothing. The display step
// still does everything the measurement needs (readout value for the record,
// pressure, front panel, record line); only the screen is missing.
#pragma once

#include "measure/cycle.h"
#include "measure/displaystep.h"
#include "measure/measureloop.h"
#include "measure/measureview.h"
#include "measure/recorder.h"

#include <string>

struct Wmv;
class Wavemeter;

// MeasureView of a host without a screen.
class QuietView : public MeasureView {
public:
    QuietView(Wmv& wmv, Wavemeter& wm, Recorder& recorder);
    void setCycle(MeasureCycle* cycle) { cycle_ = cycle; }

    void WmRateUpdate() override;
    void WmProfile_PlotSpec() override {}
    void initialisePlot() override {}
    void UpdateExposeStr() override {}
    void WmProfile_DisplayWave(const Reading& r) override;
    void WmProfile_StatusColour() override {}
    void WmProfile_StatusBar() override;
    void WmProfile_LCDupdate() override;
    void WmProfile_Record(const Reading& r) override;
    void acquisitionChanged(bool on) override;

private:
    Wmv& wmv_;
    Wavemeter& wm_;
    Recorder& recorder_;
    MeasureCycle* cycle_ = nullptr;
    displaystep::Readout readout_;
    std::string lcdText_ = " ";
};

class MeasureService {
public:
    // Sets the cycle's clocks as the widget does; the loop is not started.
    MeasureService(Wmv& wmv, Wavemeter& wm);
    ~MeasureService();
    MeasureService(const MeasureService&) = delete;
    MeasureService& operator=(const MeasureService&) = delete;

    MeasureCycle& cycle() { return cycle_; }
    MeasureLoop& loop() { return loop_; }
    Recorder& recorder() { return recorder_; }

private:
    Wmv& wmv_;
    Wavemeter& wm_;
    Recorder recorder_;
    QuietView view_;
    MeasureCycle cycle_;
    MeasureLoop loop_;
};
