// Measurement steps per second of the real cycle (measurement widget, plot,
// display interval 0.1 s, offscreen, reference correction on) against orvemu,
// compared with the bound: the smaller of the 1 ms timer's 1000 ticks/s and a
// bare loop doing the same instrument exchanges (spectrum row, image patches,
// the reference laser and the temperature at the cycle's own intervals) with
// no fitting and no display. Cycle and bare loop run in interleaved rounds
// (which one goes first alternates); the figures are medians with their range.
//
//   cycle_rate [seconds=5] [--rounds=N] [--mode=2d|1d|dev] [--timing=none|real]
//              [--exposure=MS]
//
// --mode=dev is the device-side mode: the instrument's own "wav,raw" reading,
// against a bare loop of the same exchange. --exposure fixes the exposure
// (automatic exposure off, the lasers set to fill about 60 % and 30 % of full
// scale); with --timing=real the emulator waits for the exposure and the
// link's transfer time, so the bare loop is the exposure-plus-transfer bound.
#include "support/orvemu_process.h"

#include "analysis/sensor_timing.h"
#include "core/wmv.h"
#include "device/protocol.h"
#include "device/wavemeter.h"
#include "measure/cycle.h"
#include "measureui/wmwidget.h"
#include "session/session.h"

#include <QApplication>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace {

enum class Mode { TwoD, OneD, Device };

struct Options {
    double seconds = 5.0;
    int rounds = 3;
    Mode mode = Mode::TwoD;
    bool realTiming = false;
    double exposureMs = 0.0; // 0: automatic exposure
};

struct Figure {
    double rate = 0.0;      // steps per second
    double cpuMsStep = 0.0; // CPU ms per step
};

double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
           1e-6 * (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n == 0 ? 0.0 : (n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]));
}

// The state and link as the program's start-up leaves them (startSession),
// with drift correction on and the mode and exposure of the options.
bool prepare(Wmv& w, Wavemeter& wm, LockControllers& locks, int port, const Options& o) {
    w.ip = "127.0.0.1";
    w.port = port;
    w.FitRef = true;
    w.Fit2d = o.mode == Mode::TwoD;
    if (o.exposureMs > 0) {
        w.autoshutter = false;
        w.shutter = o.exposureMs;
    }
    return startSession(w, wm, locks) == 0;
}

// The instrument exchanges of the cycle's steps without fitting or display:
// the temperature every t_interval; in device mode "wav,raw"; otherwise the
// spectrum row, the reference laser (patch or row at the cycle's reference
// schedule: every ref_interval until refavgnum positions, then
// ref_interval_mid, after ref_interval_final seconds ref_interval_final) and,
// in 2-D mode, the line's patch.
Figure bareLoop(int port, const Options& o) {
    Wmv w;
    Wavemeter wm(w);
    LockControllers locks;
    if (!prepare(w, wm, locks, port, o)) return {};
    const long e = std::clamp<long>(tms_to_sw(w.shutter, w.fitwidth), 1, std::max(w.sw2dmax, 1));
    const long eref = std::max<long>(1, static_cast<long>(e * w.ref_ratio));
    const bool reference = o.mode != Mode::Device && w.FitRef && w.wmrev > 1;
    QElapsedTimer clock;
    clock.start();
    const double cpu0 = cpuSeconds();
    double lastTemp = -1e9, lastRef = -1e9, refInterval = w.ref_interval;
    int refs = 0;
    long n = 0;
    while (clock.nsecsElapsed() < o.seconds * 1e9) {
        const double t = clock.nsecsElapsed() * 1e-9;
        if (t - lastTemp > w.t_interval) {
            lastTemp = t;
            if (w.wmversion >= 68)
                wm.tempavg();
            else
                wm.temperature(1);
        }
        if (o.mode == Mode::Device) {
            wm.bsend("wav,raw");
            wmproto::parseReal(wm.brecv(40));
            ++n;
            continue;
        }
        auto sp = wm.spectrum(w.row);
        if (reference && t - lastRef > refInterval) {
            lastRef = t;
            if (o.mode == Mode::TwoD) {
                wm.microimage(static_cast<int>(w.refcol), w.refrow, eref);
            } else {
                wm.camfov(w.refrow);
                wm.camtimesw(eref, w.ncols);
                wm.spectrum(w.refrow);
                wm.camtimesw(w.sw, w.ncols);
                wm.camfov(w.row);
            }
            if (++refs >= w.refavgnum) refInterval = w.ref_interval_mid;
            if (t > w.ref_interval_final) refInterval = w.ref_interval_final;
        }
        if (o.mode == Mode::TwoD) {
            const auto it = std::max_element(sp.y.begin() + 10, sp.y.end() - 10);
            wm.microimage(static_cast<int>(it - sp.y.begin()) + w.colstart, w.row, e);
        }
        ++n;
    }
    const double elapsed = clock.nsecsElapsed() * 1e-9;
    return {n / elapsed, n ? (cpuSeconds() - cpu0) / n * 1000.0 : 0.0};
}

// The real cycle: the measurement widget with its plot, on the widget's timer.
// Ticks per second that an empty 1 ms timer of the same kind as the
// measurement widget's gets from the event loop on this machine now: what a
// cycle of no work at all would reach.
class EmptyTicks : public QObject {
public:
    long ticks = 0;
    EmptyTicks() { timer_.start(1, this); }

protected:
    void timerEvent(QTimerEvent*) override { ++ticks; }

private:
    QBasicTimer timer_;
};

double emptyTimerRate(QApplication& app, double seconds) {
    EmptyTicks t;
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QApplication::quit);
    app.exec();
    return t.ticks / (clock.nsecsElapsed() * 1e-9);
}

Figure cycleRun(QApplication& app, int port, const Options& o) {
    Wmv w;
    Wavemeter wm(w);
    LockControllers locks;
    if (!prepare(w, wm, locks, port, o)) return {};
    w.interval = 0.1;
    long steps = 0;
    double cpu0 = 0, cpu1 = 0;
    QElapsedTimer clock;
    {
        WmWidget widget(w, wm);
        widget.createPlot();
        widget.resize(1000, 700);
        widget.show();
        if (o.mode == Mode::Device) widget.cycle().UseDevChanged(2);
        w.timeseries = true; // counts the measurements through the time-series hook
        widget.cycle().hooks().addPoint = [&steps](double, double) { ++steps; };
        widget.StartStop();
        cpu0 = cpuSeconds();
        clock.start();
        QTimer::singleShot(static_cast<int>(o.seconds * 1000), &app, &QApplication::quit);
        app.exec();
        cpu1 = cpuSeconds();
        if (w.acquire) widget.StartStop();
        w.timeseries = false;
    }
    const double elapsed = clock.nsecsElapsed() * 1e-9;
    return {steps / elapsed, steps ? (cpu1 - cpu0) / steps * 1000.0 : 0.0};
}

bool parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* key) -> const char* {
            const std::size_t n = std::strlen(key);
            return a.compare(0, n, key) == 0 ? argv[i] + n : nullptr;
        };
        if (const char* v = value("--rounds="))
            o.rounds = std::max(1, std::atoi(v));
        else if (const char* v = value("--mode=")) {
            const std::string m = v;
            if (m == "2d")
                o.mode = Mode::TwoD;
            else if (m == "1d")
                o.mode = Mode::OneD;
            else if (m == "dev")
                o.mode = Mode::Device;
            else
                return false;
        } else if (const char* v = value("--timing=")) {
            const std::string t = v;
            if (t != "none" && t != "real") return false;
            o.realTiming = t == "real";
        } else if (const char* v = value("--exposure="))
            o.exposureMs = std::atof(v);
        else if (a[0] != '-' && std::atof(argv[i]) > 0)
            o.seconds = std::atof(argv[i]);
        else
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Options o;
    if (!parse(argc, argv, o)) {
        std::cerr << "usage: cycle_rate [seconds] [--rounds=N] [--mode=2d|1d|dev] "
                     "[--timing=none|real] [--exposure=MS]\n";
        return 2;
    }
    QStringList extra;
    if (o.realTiming)
        extra << "--timing"
              << "real";
    OrvemuProcess emu(5, extra);
    if (!emu.ok()) {
        std::cerr << "orvemu did not start\n";
        return 1;
    }
    emu.command("emu,wander,0");
    // A fixed exposure gets a laser that fills about 60 % of full scale in it,
    // and a reference laser 30 %, as at 1 ms.
    if (o.exposureMs > 0) {
        emu.command("emu,power," + std::to_string(0.6 / o.exposureMs));
        emu.command("emu,refpower," + std::to_string(0.3 / o.exposureMs));
    }

    std::vector<double> rates, bares, ratios, cpuCycle, cpuBare, timers;
    for (int r = 0; r < o.rounds; ++r) {
        Figure c, b;
        if (r % 2 == 0) {
            c = cycleRun(app, emu.port(), o);
            b = bareLoop(emu.port(), o);
        } else {
            b = bareLoop(emu.port(), o);
            c = cycleRun(app, emu.port(), o);
        }
        timers.push_back(emptyTimerRate(app, std::min(1.0, o.seconds)));
        rates.push_back(c.rate);
        bares.push_back(b.rate);
        ratios.push_back(c.rate / std::min(1000.0, b.rate));
        cpuCycle.push_back(c.cpuMsStep);
        cpuBare.push_back(b.cpuMsStep);
        std::printf("round %d: empty 1 ms timer %.0f ticks/s; cycle %.1f steps/s (CPU %.3f "
                    "ms/step), bare loop %.1f/s "
                    "(CPU %.3f ms/step)\n",
                    r + 1, timers.back(), c.rate, c.cpuMsStep, b.rate, b.cpuMsStep);
    }
    const auto [rmin, rmax] = std::minmax_element(rates.begin(), rates.end());
    const auto [bmin, bmax] = std::minmax_element(bares.begin(), bares.end());
    const auto [qmin, qmax] = std::minmax_element(ratios.begin(), ratios.end());
    const double rate = median(rates), bare = median(bares), ratio = median(ratios);
    const double bound = std::min(1000.0, bare);
    const char* mode = o.mode == Mode::TwoD ? "2d" : o.mode == Mode::OneD ? "1d" : "dev";
    std::printf("mode %s, timing %s, exposure %s ms, %d rounds of %.1f s\n", mode,
                o.realTiming ? "real" : "none",
                o.exposureMs > 0 ? std::to_string(o.exposureMs).c_str() : "auto", o.rounds,
                o.seconds);
    std::printf("cycle: median %.1f steps/s (range %.1f-%.1f); bare loop median %.1f/s "
                "(range %.1f-%.1f); bound min(1000, bare) %.1f/s\n",
                rate, *rmin, *rmax, bare, *bmin, *bmax, bound);
    std::printf("ratio: median %.3f (range %.3f-%.3f)\n", ratio, *qmin, *qmax);
    std::printf("RESULT cycle_rate mode=%s timing=%s exposure_ms=%g rounds=%d rate_hz=%.1f "
                "rate_min_hz=%.1f rate_max_hz=%.1f bound_hz=%.1f bare_hz=%.1f bare_min_hz=%.1f "
                "bare_max_hz=%.1f ratio=%.3f ratio_min=%.3f ratio_max=%.3f cpu_ms_per_step=%.3f "
                "link_cpu_ms_per_step=%.3f timer_hz=%.0f\n",
                mode, o.realTiming ? "real" : "none", o.exposureMs, o.rounds, rate, *rmin, *rmax,
                bound, bare, *bmin, *bmax, ratio, *qmin, *qmax, median(cpuCycle), median(cpuBare),
                median(timers));
    return 0;
}
