// The measurement cycle: one step per timer tick while acquisition runs.
//
// MeasureCycle holds no widgets. It reads and writes the state record, talks to
// the instrument through the driver, and reaches the screen only through the
// MeasureView it is given (the measurement widget, or a fake in tests). Parts of
// the program that arrive later (laser lock, time series, reference wavemeters,
// HDR capture, focus window, the status strip's row box) plug in through the
// std::function hooks below; an empty hook is simply skipped.
//
// Order of one step (WmProfile): gate, rate, temperature, spectrum, reference
// laser, post-calibration rebuild, simulation, spectrum averaging, line, corrected
// wavelength and row tracking, averaging, locks, time series, display step.
#pragma once

#include "analysis/reading.h"
#include "analysis/readingstate.h"
#include "analysis/simulate.h"
#include "analysis/trust.h"
#include "analysis/trust_sensors.h"
#include "measure/reacquire.h"
#include "measure/readingbus.h"

#include <chrono>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

struct Wmv;
class Wavemeter;
class MeasureView;

class MeasureCycle {
public:
    // Seconds (reals); injectable for tests. The cycle times every interval
    // on a monotonic clock (steady_clock by default) and stamps its readings
    // with the wall clock (the system's by default): a step of the system
    // clock moves the stamps, never the rate.
    using Clock = std::function<double()>;
    static double systemSeconds();
    static double steadySeconds();

    struct Hooks {
        // Instrument's own lock: show its state when wmv.pidorv is enabled.
        std::function<void()> devPIDdisplay;
        // Time series: one point (time, wavelength - relwavelength).
        std::function<void(double, double)> addPoint;
        // Calibration with a reference wavemeter connected: read it (fills
        // hfwavelength and shows it in the calibration window).
        std::function<void()> readReferenceWavemeter;
        // HDR window open: one capture step.
        std::function<void()> get_hdr;
        // Focus window open: refresh it and follow the row from its image.
        // Returns false when the image could not be read.
        std::function<bool()> updateFocus;
        // Status strip's row box shows the new read-out row.
        std::function<void(int)> showRow;
        // The plot's reference (true) or main (false) inset shows wmv.mimg
        // (bottom row = first sensor row, grey from its minimum to mimgmax);
        // it becomes visible with the next plot refresh.
        std::function<void(bool)> show2dImage;
    };

    // Result of the line measurement: the centre column and whether it came
    // from a successful 2-D fit.
    struct Peak {
        double xc = 0.0;
        bool ok2d = false;
        // What the trust decision needs: a line was fitted in this step (1-D
        // fit in 1-D mode, accepted spot fit in 2-D mode), its fitted height
        // above the background (counts) and width (sigma, columns), and
        // whether the image patch itself clipped.
        bool fitted = false;
        double height = 0.0;
        double width = 0.0;
        bool patchSaturated = false;
    };
    // Result of one patch fit.
    struct Spot {
        bool ok = false;
        double col = 0.0;
        double row = 0.0;
    };

    MeasureCycle(Wmv& wmv, Wavemeter& wm, MeasureView& view);

    Hooks& hooks() { return hooks_; }
    // Every step publishes one Reading here (readingbus.h); its subscribers
    // are the consumers. The readout and the record (through the view) are
    // subscribed by the cycle itself.
    ReadingBus& bus() { return bus_; }
    // The reading of the latest step.
    const Reading& current() const { return current_; }

    // A test's virtual clock: both the monotonic and the wall clock.
    void setClock(Clock clock) {
        clock_ = clock;
        wallClock_ = std::move(clock);
    }
    // The wall clock alone (a test stepping the system clock).
    void setWallClock(Clock clock) { wallClock_ = std::move(clock); }
    void setUniform(Uniform01 rnd) { rnd_ = std::move(rnd); }
    // Monotonic seconds: looptime and every interval.
    double now() const { return clock_(); }
    // Wall-clock seconds: the stamps of readings.
    double wallNow() const { return wallClock_(); }

    // One timer tick: when acquisition is on, looptime = now and one step of
    // WmDevMeas (device-side mode) or WmProfile.
    void tick();
    // One step of the spectrum-based cycle at the present time (the server's
    // single measurement while acquisition is off).
    void WmProfile();
    // Toggles acquisition.
    void StartStop();
    // Reads the row; false when the link failed (it has been restored, but
    // this step has no spectrum of its own).
    bool WmProfile_get_spectrum();
    void WmProfile_TempAvg();

    // Line measurement (peak.cpp).
    Peak WmProfile_MeasurePeak();
    Spot WmProfile_2dfit(double c, int r, std::vector<double>& p, long e, bool reference);
    void WmProfile_2d_image(bool reference);
    void changeRow(int n);
    // The line missing from the tracked row for a while: read a band of rows
    // around it, move the row to the spot found there and bring the exposure
    // to it (search.cpp). True when the row moved.
    bool findSpotAgain();

    // Reference laser (reference.cpp).
    void WmProfile_MeasureRef();
    void RefExposeInit();
    Spot MeasureRef2d();
    Spot MeasureRef1d();

    // Averaging (averaging.cpp holds the maths).
    void WmProfile_AvgSpec();
    void WmProfile_Avg2d();
    void WmProfile_Average(bool ok2d, bool withWidth = true);

    // Device-side mode (devmeas.cpp).
    void WmDevMeas();
    // "On device" box: usedev and ultrafast follow the check state (0 off, 2 on).
    void UseDevChanged(int state);

    // The verdict of the latest step on its reading, with what it rested on:
    // the row's statistics (noise away from the line) and the state of the
    // reference correction.
    ReadingReason lastReason() const;
    const trust::RowStats& lineRow() const { return trust_.line; }
    trust::RefState referenceState() const;

    // When the latest spectrum was complete in memory (the end of its
    // transfer from the instrument; in device-side mode, of the instrument's
    // reading), on the monotonic clock: where the delay of every consumer of
    // a reading is counted from.
    std::chrono::steady_clock::time_point spectrumTime() const { return spectrumTime_; }

    // True while a step runs (a sub-step may let GUI events run meanwhile:
    // nothing may start another step then, nor poll the server).
    bool busy() const { return inStep_; }

private:
    void profileStep();
    void devMeasStep();
    void displayStep(); // once per display interval: plot, readout, status, record
    // The line's reading: judged, and written to the state record only when
    // good; row tracking.
    void lineReading(const Peak& peak);
    // The column corrected by the reference and the temperature: (waveunc,
    // wavelength), raw nm.
    std::pair<double, double> correctedWavelength(double xc) const;
    // The line moved suddenly: read the temperature and measure the reference
    // again now (a knock or a temperature step moves both).
    void suddenChangeCheck(const Peak& peak);
    // A reference fit at spot.col with the given height over noise: accepted,
    // held while a jump is confirmed, or rejected. True when the queue took it.
    bool takeReference(const Spot& spot, double height, double noise);
    // The instrument's sensors (sensors.cpp): read the pressure and judge it;
    // judge a temperature read (true when it may be used); read them when
    // due, or again at once while a jump waits for confirmation or a sensor
    // is faulty; the state of both for the readings.
    void readPressure();
    bool takeTemperature(std::optional<double> t);
    void readSensorsWhenDue();
    ReadingReason sensorsReason() const;
    void sensorLog(const trust::SensorCheck& c);
    void setReason(ReadingReason r);
    // Makes the step's Reading from the state record and publishes it.
    void publishReading(bool display);
    // A step in which the link failed: link_lost, published as the display
    // step of this interval.
    void publishLinkLost();
    // The view's readout and record, as subscribers of the bus.
    void onReading(const Reading& r);
    void afterMeasurement(); // lock controllers and time series after a measurement
    void simulateSpectrum();
    bool autoExposure(); // setshutter; true when it changed the exposure

    Wmv& wmv_;
    Wavemeter& wm_;
    MeasureView& view_;
    Hooks hooks_;
    Clock clock_;
    Clock wallClock_;
    ReadingBus bus_;
    Reading current_;
    std::uint64_t spectrumSeq_ = 0;
    std::uint64_t spectrumHanded_ = 0; // the last row handed to the bus
    double spectrumHandedAt_ = -1e300; // looptime when
    Uniform01 rnd_;
    bool inStep_ = false;
    std::chrono::steady_clock::time_point spectrumTime_{};

    // State of the trust decision (no allocation per step once the scratch
    // buffer has grown to a row).
    struct TrustState {
        std::vector<double> scratch;
        trust::RowStats raw;  // the row as read: noise for the reference fits
        trust::RowStats line; // the row the line was measured in
        trust::RefJumpFilter refJump;
        std::optional<double> lastRefGood; // looptime of the last good reference fit
        std::optional<double> lastLineCol; // the line's column in the last fitted step
        bool checkDue = false;             // a sudden change awaits its check
        double lastCheck = -1e300;         // looptime of the last forced check
        trust::SensorCheck temp{trust::kTemperatureRule};
        trust::SensorCheck press{trust::kPressureRule};
        double lastPressRead = -1e300; // looptime of the last pressure read
    };
    TrustState trust_;
    reacquire::Watch spotWatch_;    // when the rows are searched for the spot
    std::optional<double> seenCol_; // the line's column when it was last seen
    double refHeight_ = 0.0;        // height of the last reference fit, counts
    double refNoise_ = 1.0;         // noise it is judged against, counts
};
