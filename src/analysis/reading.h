// One reading: what a measurement step (or the watchdog, when no step comes)
// hands to every consumer at once. The measurement makes it once per step,
// judged once; readout, record, lock, measurement server, MQTT, web page and
// /metrics all take their values from it, in a unit through unittable.h,
// never from the state record. Plain data, no Qt.
#pragma once

#include "analysis/readingstate.h"
#include "analysis/recordingstate.h"
#include "analysis/units.h"
#include "analysis/unittable.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct Reading {
    // Counts the readings published since the program started (the watchdog's
    // included), so that a consumer sees each one once.
    std::uint64_t seq = 0;
    // Counts the display-step readings (the watchdog's included) up to this
    // one: written as "seq", so that a consumer of the display readings (MQTT,
    // the server's `reading`) sees how many it missed.
    std::uint64_t displaySeq = 0;
    // Good, or not good for a reason; the values below are set only when good.
    ReadingReason reason = ReadingReason::stopped;
    bool good() const { return reason == ReadingReason::good; }
    // Wall-clock seconds of the measurement (when not good: of the step or of
    // the watchdog's verdict). Only ever a time stamp: intervals are measured
    // on the monotonic clock below.
    double time = 0.0;
    // Monotonic nanoseconds (steady_clock) when the reading was made.
    std::int64_t monoNs = 0;
    // A good reading was made at least once since the program started, and
    // the wall-clock time of the latest (0 when none).
    bool everGood = false;
    double lastGoodTime = 0.0;
    std::string serial;

    // The wavelength in the instrument's air, nm, and the air it converts
    // with (pressure and temperature of this reading).
    std::optional<double> rawNm;
    AirState air;
    // The line's rms width as measured (the instrument's own width included)
    // and the laser's own rms width (the instrument's width removed in
    // quadrature): pm on the raw scale.
    std::optional<double> lineWidthPm;
    std::optional<double> laserWidthPm;
    // Uncertainty of the line centre, pm on the raw scale.
    std::optional<double> uncertaintyPm;

    double exposureMs = 0.0;
    // The instrument's temperature and pressure in use; a sensor found faulty
    // (sensor_fault) has no value to show: its flag is set and the value
    // beside it is not to be passed on.
    double temperatureC = 0.0;
    double pressureHpa = 0.0;
    bool temperatureFault = false;
    bool pressureFault = false;
    int row = 0;
    bool twoD = false;          // line measured by the 2-D spot fit
    bool refCorrection = false; // reference-laser correction in use
    bool refGood = false;       // its last measurement succeeded
    double refCorrectionPm = 0.0;
    // Seconds since the last good reference fit, at the time of the reading
    // (none while there is no correction or none yet): a reading stays good
    // while the correction it uses is this recent (measure/cycle.cpp).
    std::optional<double> refAgeS;
    std::optional<std::string> calibrationDate; // none: the instrument keeps none
    double calibrationTempC = 0.0;
    // The spectrum the reading was measured in (counts up with each row read).
    std::uint64_t spectrumSeq = 0;
    // Made on a display step (readout, record and plot act on these), and
    // the display interval in force (s).
    bool display = false;
    double displayIntervalS = 0.0;
    // The MQTT publisher's count of readings not published since it started
    // (written as "dropped" when set).
    std::optional<std::uint64_t> dropped;
    // The record file's state (written as "recording" when set): none when
    // no record file is asked for.
    std::optional<RecordingState> recording;
};

// A sensor row as read: raw wavelength (nm) and counts of each column, in
// the instrument's column order. seq is the Reading's spectrumSeq of the
// readings measured in it.
struct Spectrum {
    std::uint64_t seq = 0;
    std::vector<double> x, y;
};

// The readout's words for a reading that is not good ("no signal", ...): a
// sensor fault names its sensor ("temperature sensor fault"). "" when good.
std::string notGoodWords(const Reading& r);

// Value, widths and uncertainty in a unit; none unless the reading is good.
std::optional<double> valueIn(const Reading& r, Unit u);
std::optional<double> lineWidthIn(const Reading& r, Unit u);
std::optional<double> laserWidthIn(const Reading& r, Unit u);
std::optional<double> uncertaintyIn(const Reading& r, Unit u);

// How old a reading may be before nobody may pass it on: the display
// interval, or one measurement (exposure and transfer of the row), whichever
// is longer, plus kFreshGraceS for a step that does more than usual (a
// temperature or reference read, a plot). Seconds.
constexpr double kFreshGraceS = 1.0;
// Transfer of a row and, in 2-D, the line's patch over the instrument's link.
constexpr double kTransferS = 0.05;
double freshLimit(double displayIntervalS, double exposureMs);
