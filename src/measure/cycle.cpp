#include "measure/cycle.h"

#include "analysis/scale.h"
#include "analysis/usablerange.h"
#include "core/wmv.h"
#include "core/wmvreading.h"
#include "device/errors.h"
#include "device/wavemeter.h"
#include "lock/pid.h"
#include "measure/averaging_logic.h"
#include "measure/measureview.h"
#include "measure/peak_logic.h"

#include "device/protocol.h"

#include <chrono>
#include <cmath>
#include <iostream>

namespace {

// Forced checks after a sudden change of the line run at most this often
// (seconds of looptime): a laser scanned across the range moves its line on
// every step, and measuring the reference on every step would halve the rate.
constexpr double kForcedCheckIntervalS = 0.01;

// Marks the cycle busy for the length of one step, so that a sub-step which
// lets pending GUI events run cannot start another step.
class StepGuard {
public:
    explicit StepGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~StepGuard() { flag_ = false; }
    StepGuard(const StepGuard&) = delete;
    StepGuard& operator=(const StepGuard&) = delete;

private:
    bool& flag_;
};

} // namespace

double MeasureCycle::systemSeconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double MeasureCycle::steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

MeasureCycle::MeasureCycle(Wmv& wmv, Wavemeter& wm, MeasureView& view)
    : wmv_(wmv), wm_(wm), view_(view), clock_(&MeasureCycle::steadySeconds),
      wallClock_(&MeasureCycle::systemSeconds), rnd_(defaultUniform()) {
    bus_.subscribe([this](const Reading& r) { onReading(r); }, ReadingBus::Thread::measurement);
}

void MeasureCycle::onReading(const Reading& r) {
    if (!r.display) return;
    view_.WmProfile_DisplayWave(r);
    // Asked for but not open (the file cannot be opened now): the recorder
    // counts the line as not written and may try the file again.
    if ((wmv_.record || wmv_.recording.asked) && r.good()) view_.WmProfile_Record(r);
}

void MeasureCycle::publishReading(bool display) {
    wmv_.temp_fault = trust_.temp.faulty();
    wmv_.press_fault = trust_.press.faulty();
    wmv_.ref_age = trust_.lastRefGood
                       ? std::optional<double>(std::max(0.0, wmv_.looptime - *trust_.lastRefGood))
                       : std::nullopt;
    fillReading(wmv_, current_);
    current_.display = display;
    current_.spectrumSeq = spectrumSeq_;
    bus_.setFreshLimit(freshLimit(wmv_.interval, wmv_.shutter));
    if (display && spectrumSeq_ != spectrumHanded_ && !wmv_.y.empty() &&
        !(wmv_.looptime - spectrumHandedAt_ < ReadingBus::kSpectrumPeriodS)) {
        auto s = std::make_shared<Spectrum>();
        s->seq = spectrumSeq_;
        s->x = wmv_.x;
        s->y = wmv_.y;
        bus_.publishSpectrum(std::move(s));
        spectrumHanded_ = spectrumSeq_;
        spectrumHandedAt_ = wmv_.looptime;
    }
    bus_.publish(current_);
}

void MeasureCycle::tick() {
    if (!wmv_.acquire || inStep_) return;
    StepGuard guard(inStep_);
    wmv_.looptime = now();
    wmv_.steptime = wallNow();
    if (wmv_.ultrafast)
        devMeasStep();
    else
        profileStep();
}

void MeasureCycle::WmProfile() {
    if (inStep_) return;
    StepGuard guard(inStep_);
    // A step asked for between ticks (the server's single measurement while
    // acquisition is off) is a measurement now: with the last tick's time the
    // temperature and the reference laser would never be read again.
    wmv_.looptime = now();
    wmv_.steptime = wallNow();
    profileStep();
}

void MeasureCycle::WmDevMeas() {
    if (inStep_) return;
    StepGuard guard(inStep_);
    devMeasStep();
}

void MeasureCycle::StartStop() {
    wmv_.acquire = !wmv_.acquire;
    // Until the first step of the new acquisition has judged a reading, there
    // is none to pass on (and a stopped cycle has none either). The time of
    // the last good reading moves only with a good reading.
    setReason(ReadingReason::stopped);
    bus_.setAcquiring(wmv_.acquire);
    wmv_.steptime = wallNow();
    publishReading(true);
    if (wmv_.acquire) {
        wm_.robust_sendrecv("temp,0\n", 25);
        const double t = now();
        wmv_.gotime = t;
        wmv_.ratecount = 10;
    }
    view_.acquisitionChanged(wmv_.acquire);
}

void MeasureCycle::profileStep() {
    Wmv& v = wmv_;
    const std::uint64_t linkFailures = wm_.linkFailures();
    // 1. gate
    if (!v.continuous && v.looptime - v.timelastint < v.interval) return;
    // 2. rate
    view_.WmRateUpdate();
    // 3. temperature and pressure
    readSensorsWhenDue();
    // 4. spectrum, and the noise of the row as read (the reference fits are
    // judged against it)
    if (!v.usedev) {
        if (!WmProfile_get_spectrum()) {
            // The link failed and was restored: this step has no spectrum of
            // its own, and the one in memory is the last step's.
            publishLinkLost();
            return;
        }
        trust_.raw = trust::rowStats(v.y.data(), v.y.size(), trust_.scratch);
        trust_.line = trust_.raw;
    }
    // 5. reference laser
    if (!v.usedev && v.FitRef && v.wmrev > 1) {
        // A jump of the reference waits for confirmation: measure it again on
        // every step until then, so that the readings settle in a few steps.
        if (v.looptime - v.ref_time > v.ref_interval || trust_.refJump.pending())
            WmProfile_MeasureRef();
        if (static_cast<int>(v.refcolq.size()) >= v.refavgnum) v.ref_interval = v.ref_interval_mid;
        if (v.looptime - v.gotime > v.ref_interval_final) v.ref_interval = v.ref_interval_final;
    }
    // 6. first step after calibration
    if (v.done_calib) {
        v.done_calib = false;
        v.autorow = v.calibautorow;
        v.x = wm_.spectrum_xonly();
        view_.initialisePlot();
    }
    // 7. simulation
    simulateSpectrum();
    // 8. spectrum averaging
    if (!v.usedev && v.avgcount != 1 && v.avgspectrum) WmProfile_AvgSpec();
    // 9. line
    Peak peak;
    bool fresh = false; // this step produced a new measurement
    if (!v.usedev) {
        // The line is judged on the row it is measured in (simulation and
        // spectrum averaging change it).
        if (v.simulate != 0 || (v.avgcount != 1 && v.avgspectrum))
            trust_.line = trust::rowStats(v.y.data(), v.y.size(), trust_.scratch);
        peak = WmProfile_MeasurePeak();
        if (wm_.linkFailures() != linkFailures) {
            // The link failed during the step (a reference, temperature or
            // patch read; it was restored): the instrument was not answering
            // for part of it, so the step passes on no value.
            publishLinkLost();
            return;
        }
        // 10. corrected wavelength and row tracking; a spot lost from the
        // row is looked for over the rows
        lineReading(peak);
        findSpotAgain();
        fresh = v.reading_reason == ReadingReason::good;
    } else {
        std::optional<double> w;
        try {
            wm_.bsend("wav,raw");
            w = wmproto::parseReal(wm_.brecv(1500));
            spectrumTime_ = std::chrono::steady_clock::now();
        } catch (const LinkError& e) {
            std::cerr << "Device-side reading failed: " << e.what() << std::endl;
        }
        ReadingReason r = trust::judgeDeviceReading(w, v.minlambda, v.maxlambda);
        if (!w) r = ReadingReason::link_lost;
        if (r == ReadingReason::good) r = sensorsReason();
        setReason(r);
        if (r == ReadingReason::good) {
            v.wavelength = *w;
            v.last2d = false;
            v.last_good_time = wallNow();
            fresh = true;
        } else if (!w || !std::isfinite(*w)) {
            v.wavelength = 0.0;
        }
    }
    // 11. averaging: only a step that brought a new measurement enters the queues
    if (v.avgcount != 1 && fresh) WmProfile_Average(peak.ok2d, !v.usedev);
    // 12. the step's one reading, to every consumer (readout and record on a
    // display step, lock, server, publisher, web page)
    publishReading(!(v.looptime - v.timelastint < v.interval));
    // 13-14. locks and time series
    afterMeasurement();
    // 15. display step
    displayStep();
}

std::pair<double, double> MeasureCycle::correctedWavelength(double xc) const {
    const Wmv& v = wmv_;
    xc += v.refcorrect;
    const double waveunc = scalex(v.qcal, xc);
    if (v.tempcorrect) xc += CorrectDriftTemp(v.dcol_dT, v.t1longav, v.calibtemp);
    return {waveunc, scalex(v.qcal, xc)};
}

void MeasureCycle::publishLinkLost() {
    setReason(ReadingReason::link_lost);
    publishReading(true);
    // It stands for this display interval, as a display step's reading does:
    // every consumer has the whole interval to see it, however soon the link
    // is back.
    wmv_.timelastint = wmv_.looptime;
}

void MeasureCycle::setReason(ReadingReason r) {
    wmv_.reading_reason = r;
}

ReadingReason MeasureCycle::lastReason() const {
    return wmv_.reading_reason;
}

trust::RefState MeasureCycle::referenceState() const {
    const Wmv& v = wmv_;
    if (!v.FitRef || v.wmrev <= 1 || v.usedev || v.simulate != 0) return trust::RefState::not_used;
    // The correction averages refavgnum positions taken ref_interval_final
    // apart: a reference unseen for longer than that corrects with nothing
    // it has seen. By default 10 fits a second apart: 10 s. In that time the
    // correction can drift by what the reference itself moves: 0.7 columns
    // per kelvin (5.9 pm/K at 780 nm) with the housing's temperature, so
    // 0.2 pm at the healthy wander of 13 K/h (0.036 K in 10 s), and a
    // knock's shift, which moves the line too and so sends the cycle to
    // measure the reference at once (suddenChangeCheck). The reading's JSON
    // carries the age (reference_correction.age_s).
    const double lostAfter = std::max(v.refavgnum, 1) * std::max(v.ref_interval_final, 0.01);
    if (!trust_.lastRefGood || v.looptime - *trust_.lastRefGood > lostAfter)
        return trust::RefState::lost;
    if (trust_.refJump.pending()) return trust::RefState::settling;
    return trust::RefState::good;
}

void MeasureCycle::suddenChangeCheck(const Peak& peak) {
    Wmv& v = wmv_;
    if (trust_.lastLineCol && std::fabs(peak.xc - *trust_.lastLineCol) > trust::kLineJumpCols)
        trust_.checkDue = true;
    trust_.lastLineCol = peak.xc;
    if (!trust_.checkDue || v.looptime - trust_.lastCheck < kForcedCheckIntervalS) return;
    trust_.checkDue = false;
    trust_.lastCheck = v.looptime;
    WmProfile_TempAvg();
    // A jump of the pressure moves the line as well (0.21 pm per hPa).
    readPressure();
    if (v.FitRef && v.wmrev > 1 && !v.usedev) {
        // The reference fit reports its own clipping in `saturated`; the
        // line's verdict of this step stays.
        const bool sat = v.saturated;
        WmProfile_MeasureRef();
        v.saturated = sat;
    }
}

void MeasureCycle::lineReading(const Peak& peak) {
    Wmv& v = wmv_;
    trust::LineEvidence e;
    e.saturated = v.saturated || peak.patchSaturated;
    e.rowPeak = trust_.line.peak;
    e.rowPeakCol = v.colstart + trust_.line.peakIndex;
    e.rowMedian = trust_.line.median;
    e.noise = trust_.line.noise;
    e.fitted = peak.fitted && v.peak_good;
    e.spotFit = peak.ok2d;
    e.height = peak.height;
    e.width = peak.width;
    e.centre = peak.xc;
    // Only a line that stands clear of the noise can tell of a sudden change
    // (a fit to noise jumps on every step).
    const bool clear =
        e.fitted && !e.saturated && e.rowPeak - e.rowMedian >= trust::kNoSignalSnr * e.noise &&
        e.height >= (e.spotFit ? trust::kLowSignalSnr2d : trust::kLowSignalSnr1d) * e.noise;
    if (clear) suddenChangeCheck(peak);
    const auto [waveunc, wavelength] = correctedWavelength(peak.xc);
    e.wavelength = wavelength;
    // The usable range, as printed at start-up and shown on the page: the
    // corrected reading within its wavelengths, the measured centre within
    // the fits' guard columns.
    const trust::UsableRange range =
        trust::usableRange(v.qcal, v.colstart, v.ncols, v.sensorwidth, !v.Fit2d);
    const trust::Limits limits{range.guardLo, range.guardHi, range.wlLo, range.wlHi};
    trust::Corrections corr;
    corr.reference = referenceState();
    const ReadingReason sensors = sensorsReason();
    corr.settling = trust_.checkDue || sensors == ReadingReason::settling;
    corr.sensorFault = sensors == ReadingReason::sensor_fault;
    const ReadingReason r = trust::judge(e, limits, corr);
    setReason(r);
    if (r == ReadingReason::good) {
        v.waveunc = waveunc;
        v.wavelength = wavelength;
        v.last_good_time = wallNow();
        v.last2d = peak.ok2d;
    }
    // Row tracking follows a spot that is really there, whatever the
    // corrections' state.
    const bool spotThere = r == ReadingReason::good || r == ReadingReason::settling ||
                           r == ReadingReason::reference_lost || r == ReadingReason::sensor_fault;
    if (spotThere && peak.ok2d && v.autorow) {
        if (auto n = peak::rowStepTowards(v.row, v.row2d, v.fitheight)) changeRow(*n);
    }
}

void MeasureCycle::afterMeasurement() {
    Wmv& v = wmv_;
    if (v.pidorv && v.pidorv->enabled && hooks_.devPIDdisplay) hooks_.devPIDdisplay();
    if (v.timeseries && hooks_.addPoint && v.reading_reason == ReadingReason::good)
        hooks_.addPoint(v.last_good_time.value_or(v.steptime), v.wavelength - v.relwavelength);
}

bool MeasureCycle::autoExposure() {
    return wm_.setshutter().has_value();
}

void MeasureCycle::displayStep() {
    Wmv& v = wmv_;
    if (v.looptime - v.timelastint < v.interval) return;
    v.timelastint = v.looptime;
    if (!v.usedev && (!v.fastmode || v.looptime - v.timelastspec > 0.2)) {
        view_.WmProfile_PlotSpec();
        v.timelastspec = v.looptime;
    }
    if (autoExposure()) view_.UpdateExposeStr();
    view_.WmProfile_StatusColour();
    if (v.looptime - v.timelaststat > 10) {
        view_.WmProfile_StatusBar();
        v.timelaststat = v.looptime;
    }
    if (v.showlcd && v.looptime - v.timelcd > v.t_showlcd) {
        view_.WmProfile_LCDupdate();
        v.timelcd = v.looptime;
    }
    if (v.calibrating && (v.wlmOK || v.pksOK) && hooks_.readReferenceWavemeter)
        hooks_.readReferenceWavemeter();
    if (v.hdractive && hooks_.get_hdr) hooks_.get_hdr();
}

void MeasureCycle::simulateSpectrum() {
    Wmv& v = wmv_;
    if (v.simulate == 0) return;
    v.y = wm_.noisygauss(v.x, v.y);
}

bool MeasureCycle::WmProfile_get_spectrum() {
    Wmv& v = wmv_;
    try {
        auto xy = wm_.spectrum(v.row);
        spectrumTime_ = std::chrono::steady_clock::now();
        bool ok = true;
        if (v.focus && hooks_.updateFocus) ok = hooks_.updateFocus();
        if (!ok) throw ReadoutError("focus image");
        v.x = std::move(xy.x);
        v.y = std::move(xy.y);
        ++spectrumSeq_;
        return true;
    } catch (const ReadoutError&) {
        std::cout << "Calling reconnect from get_spectrum" << std::endl;
        wm_.reconnect();
    } catch (const LinkError&) {
        std::cout << "Calling reconnect from get_spectrum" << std::endl;
        wm_.reconnect();
    }
    return false;
}

void MeasureCycle::WmProfile_TempAvg() {
    Wmv& v = wmv_;
    v.timelasttemp = v.looptime;
    const std::size_t n = static_cast<std::size_t>(std::max(v.numtavg, 1));
    // A read outside the plausible bounds, or a jump not yet confirmed, is
    // not used; nor does the last plausible value stand in for it (the
    // readings say sensor_fault or settling meanwhile).
    if (v.wmversion >= 68) {
        const auto t = wm_.tempavg();
        if (!takeTemperature(t)) return;
        v.temp1avg = *t;
    } else {
        const auto t = wm_.temperature(1);
        if (!takeTemperature(t)) return;
        v.temp1 = *t;
        if (v.numtavg > 1) {
            averaging::pushBounded(v.temp1avgq, v.temp1, n);
            v.temp1avg = averaging::mean(v.temp1avgq);
        }
    }
    // A step of the temperature (a door opened, a fan started) would take the
    // long average a hundred seconds to follow, with the drift correction off
    // by the difference all that while: restart the average from the new
    // temperature instead.
    if (std::fabs(v.temp1avg - v.t1longav) > trust::kTempStepK) {
        v.t1longavgq.clear();
        v.t1longavgq.push_back(v.temp1avg);
        v.t1longav = v.temp1avg;
        v.ntlong = 0;
        return;
    }
    if (++v.ntlong >= v.numtavg) {
        v.ntlong = 0;
        averaging::pushBounded(v.t1longavgq, v.temp1avg, n);
        v.t1longav = averaging::mean(v.t1longavgq);
    }
}

void MeasureCycle::WmProfile_AvgSpec() {
    averaging::WmProfile_AvgSpec(wmv_);
}
void MeasureCycle::WmProfile_Avg2d() {
    averaging::WmProfile_Avg2d(wmv_);
}
void MeasureCycle::WmProfile_Average(bool ok2d, bool withWidth) {
    averaging::WmProfile_Average(wmv_, ok2d, withWidth);
}
