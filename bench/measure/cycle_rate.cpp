// Measurement steps per second of the real cycle (measurement widget, plot,
// 2-D mode, display interval 0.1 s, offscreen) against orvemu --timing none,
// compared with the bound: the smaller of the 1 ms timer's 1000 ticks/s and a
// bare loop doing the same instrument exchanges with no fitting and no display.
//
//   cycle_rate [seconds=20]
#include "../../tests/measure/cycle_emu.h"

#include "analysis/sensor_timing.h"
#include "core/initwmv.h"
#include "core/wmv.h"
#include "device/wavemeter.h"
#include "measure/cycle.h"
#include "measure/wmwidget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {

double cpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
           1e-6 * (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec);
}

// The state and link as start-up leaves them.
void prepare(Wmv& w, Wavemeter& wm, int port) {
    w.ip = "127.0.0.1";
    w.port = port;
    w.FitRef = true;
    wm.connect(*w.ip, w.port);
    w.wmversion = wm.getwmv();
    wm.camfov(w.row);
    wm.camgain(0, 0, 8);
    if (auto t = wm.temperature(1)) w.temp1avg = w.t1longav = w.temp1 = *t;
    wm.geteeprom(false);
    wm.camfov(w.row);
    initwmv(w);
    wm.camtime(w.shutter, w.ncols);
    auto sp = wm.spectrum(w.row);
    w.x = sp.x;
    w.y = sp.y;
    if (auto p = wm.pressure()) w.press = *p;
}

// The instrument exchanges of one 2-D step: the spectrum row and the image
// patch (field of view, exposure, block, restoring both).
double bareRate(int port, double seconds) {
    Wmv w;
    Wavemeter wm(w);
    prepare(w, wm, port);
    const long e = std::clamp<long>(tms_to_sw(w.shutter, w.fitwidth), 1, std::max(w.sw2dmax, 1));
    QElapsedTimer clock;
    clock.start();
    long n = 0;
    while (clock.nsecsElapsed() < seconds * 1e9) {
        auto sp = wm.spectrum(w.row);
        const auto it = std::max_element(sp.y.begin() + 10, sp.y.end() - 10);
        wm.microimage(static_cast<int>(it - sp.y.begin()) + w.colstart, w.row, e);
        ++n;
    }
    return n / (clock.nsecsElapsed() * 1e-9);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;

    OrvEmu emu(5);
    if (!emu.ok()) {
        std::cerr << "orvemu did not start\n";
        return 1;
    }
    emu.command("emu,wander,0");

    Wmv w;
    Wavemeter wm(w);
    prepare(w, wm, emu.port());
    w.Fit2d = true;
    w.interval = 0.1;
    long steps = 0;
    double cpu0 = 0, cpu1 = 0;
    QElapsedTimer clock;
    {
        WmWidget widget(w, wm);
        widget.createPlot();
        widget.resize(1000, 700);
        widget.show();
        w.timeseries = true; // counts the steps through the time-series hook
        widget.cycle().hooks().addPoint = [&steps](double, double) { ++steps; };
        widget.StartStop();
        cpu0 = cpuSeconds();
        clock.start();
        QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QApplication::quit);
        app.exec();
        cpu1 = cpuSeconds();
        if (w.acquire) widget.StartStop();
        w.timeseries = false;
    }
    const double elapsed = clock.nsecsElapsed() * 1e-9;
    const double rate = steps / elapsed;
    const double cpuPerStepMs = steps ? (cpu1 - cpu0) / steps * 1000.0 : 0.0;

    const double bare = bareRate(emu.port(), std::min(seconds, 10.0));
    const double bound = std::min(1000.0, bare);
    const double ratio = rate / bound;

    std::printf("cycle: %ld steps in %.1f s = %.1f steps/s, CPU %.3f ms per step\n", steps, elapsed,
                rate, cpuPerStepMs);
    std::printf("bare exchange loop: %.1f steps/s; bound = min(1000, bare) = %.1f/s\n", bare,
                bound);
    std::printf("ratio %.3f (target >= 0.8)\n", ratio);
    std::printf("RESULT cycle_rate rate_hz=%.1f bound_hz=%.1f bare_hz=%.1f ratio=%.3f "
                "cpu_ms_per_step=%.3f\n",
                rate, bound, bare, ratio, cpuPerStepMs);
    return 0;
}
