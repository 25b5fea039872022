#pragma once

// What the measurement cycle needs from the screen. The measurement widget
// implements it; tests of the cycle implement it with a recording fake, so the
// cycle runs without a display.
//
// The cycle (MeasureCycle, cycle.h) calls these in the order of one step's
// display sub-step; each one reads and writes the shared state record itself.
// The readout and the record take the published Reading: the cycle subscribes
// them to its ReadingBus, for the readings made on a display step and for the
// watchdog's (readingbus.h).
struct Reading;

class MeasureView {
public:
    virtual ~MeasureView() = default;

    // Measurement-rate bookkeeping, called at the start of every step.
    virtual void WmRateUpdate() = 0;
    // Redraw the spectrum plot from wmv.x / wmv.y (and the image insets).
    virtual void WmProfile_PlotSpec() = 0;
    // Rebuild the plot's axes after the wavelength scale changed (calibration).
    virtual void initialisePlot() = 0;
    // Show the exposure again after automatic exposure changed it.
    virtual void UpdateExposeStr() = 0;
    // Readout text of reading r in the display unit; also prepares the
    // front-panel text.
    virtual void WmProfile_DisplayWave(const Reading& r) = 0;
    virtual void WmProfile_StatusColour() = 0;
    // Temperature and pressure in the main window's status strip.
    virtual void WmProfile_StatusBar() = 0;
    // Mirror the reading on the instrument's front-panel display.
    virtual void WmProfile_LCDupdate() = 0;
    // One line of reading r in the open record file.
    virtual void WmProfile_Record(const Reading& r) = 0;
    // Acquisition was switched on or off (button text, spinner).
    virtual void acquisitionChanged(bool on) = 0;
};
