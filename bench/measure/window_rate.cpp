// Measurement steps per second of the real main window (measurement widget,
// plot, readout, status strip; offscreen) at display interval 0 against
// orvemu --timing none, compared with the same cycle driven by the same 1 ms
// timer without any display.
//
//   window_rate [seconds=15]
#include "support/orvemu_process.h"

#include "core/wmv.h"
#include "device/wavemeter.h"
#include "mainwindow/wmwindow.h"
#include "measure/cycle.h"
#include "measure/measureview.h"
#include "measureui/wmwidget.h"
#include "session/session.h"

#include <QApplication>
#include <QBasicTimer>
#include <QElapsedTimer>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QTimerEvent>

#include <sys/resource.h>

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

// The state and link as the program's start-up leaves them (startSession),
// 2-D mode, interval 0.
bool prepare(Wmv& w, Wavemeter& wm, LockControllers& locks, int port) {
    w.ip = "127.0.0.1";
    w.port = port;
    w.FitRef = true;
    if (startSession(w, wm, locks) != 0) return false;
    w.Fit2d = true;
    w.show2d = true;
    w.interval = 0.0;
    return true;
}

// A view that shows nothing: the cycle's display step costs no screen work.
class NoView : public MeasureView {
public:
    void WmRateUpdate() override {}
    void WmProfile_PlotSpec() override {}
    void initialisePlot() override {}
    void UpdateExposeStr() override {}
    void WmProfile_DisplayWave(const Reading&) override {}
    void WmProfile_StatusColour() override {}
    void WmProfile_StatusBar() override {}
    void WmProfile_LCDupdate() override {}
    void WmProfile_Record(const Reading&) override {}
    void acquisitionChanged(bool) override {}
};

// The same 1 ms timer as the measurement widget's, driving a bare cycle.
class BareDriver : public QObject {
public:
    explicit BareDriver(MeasureCycle& c) : cycle_(c) { timer_.start(1, this); }

protected:
    void timerEvent(QTimerEvent* e) override {
        if (e->timerId() == timer_.timerId()) cycle_.tick();
    }

private:
    MeasureCycle& cycle_;
    QBasicTimer timer_;
};

struct Run {
    long steps = 0;
    double seconds = 0;
    double cpu = 0;
    double rate() const { return seconds > 0 ? steps / seconds : 0; }
};

Run runFor(QApplication& app, double seconds, long& steps) {
    Run r;
    steps = 0;
    const double cpu0 = cpuSeconds();
    QElapsedTimer clock;
    clock.start();
    QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QApplication::quit);
    app.exec();
    r.seconds = clock.nsecsElapsed() * 1e-9;
    r.cpu = cpuSeconds() - cpu0;
    r.steps = steps;
    return r;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 15.0;

    // The window reads and writes the per-user settings: keep them apart.
    QTemporaryDir settingsDir;
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());

    OrvemuProcess emu(5);
    if (!emu.ok()) {
        std::cerr << "orvemu did not start\n";
        return 1;
    }
    emu.command("emu,wander,0");

    long steps = 0;
    Run window, bare;
    {
        Wmv w;
        Wavemeter wm(w);
        LockControllers locks;
        if (!prepare(w, wm, locks, emu.port())) return 1;
        WmWindow win(w, wm);
        win.resize(1366, 768);
        win.show();
        w.timeseries = true; // counts the steps through the time-series hook
        win.w->cycle().hooks().addPoint = [&steps](double, double) { ++steps; };
        win.w->StartStop();
        window = runFor(app, seconds, steps);
        if (w.acquire) win.w->StartStop();
        w.timeseries = false;
    }
    {
        Wmv w;
        Wavemeter wm(w);
        LockControllers locks;
        if (!prepare(w, wm, locks, emu.port())) return 1;
        NoView view;
        MeasureCycle cycle(w, wm, view);
        w.timeseries = true;
        cycle.hooks().addPoint = [&steps](double, double) { ++steps; };
        cycle.StartStop();
        BareDriver driver(cycle);
        bare = runFor(app, seconds, steps);
    }
    const double ratio = bare.rate() > 0 ? window.rate() / bare.rate() : 0.0;
    std::printf("main window: %ld steps in %.1f s = %.1f steps/s, CPU %.3f ms per step\n",
                window.steps, window.seconds, window.rate(),
                window.steps ? window.cpu / window.steps * 1e3 : 0.0);
    std::printf("same cycle without display: %ld steps in %.1f s = %.1f steps/s, CPU %.3f ms per "
                "step\n",
                bare.steps, bare.seconds, bare.rate(),
                bare.steps ? bare.cpu / bare.steps * 1e3 : 0.0);
    std::printf("ratio %.3f (target >= 0.8)\n", ratio);
    std::printf("RESULT window_rate window_hz=%.1f bare_hz=%.1f ratio=%.3f window_cpu_ms=%.3f "
                "bare_cpu_ms=%.3f\n",
                window.rate(), bare.rate(), ratio,
                window.steps ? window.cpu / window.steps * 1e3 : 0.0,
                bare.steps ? bare.cpu / bare.steps * 1e3 : 0.0);
    return 0;
}
