// Resident memory of the real main window (measurement widget, plot, readout,
// status strip; offscreen) measuring at full rate (2-D mode, display interval
// 0) with recording on, against orvemu --timing none, for a long run: the
// resident set every few seconds, its value at the end and its growth over
// the second half of the run (a straight line fitted to the samples of the
// second half, times its length, beside last minus middle). Target: at most
// 120 MB after 10 minutes, no growth.
//
//   memory_soak [seconds=600] [--sample=S (default 10)]
#include "support/orvemu_process.h"

#include "core/wmv.h"
#include "device/wavemeter.h"
#include "mainwindow/wmwindow.h"
#include "measure/cycle.h"
#include "measureui/wmwidget.h"
#include "session/session.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Resident set of this process, MB (VmRSS of /proc/self/status).
double residentMb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return -1.0;
}

struct Sample {
    double t = 0;  // seconds since the start of acquisition
    double mb = 0; // resident set
    long steps = 0;
};

// Least-squares line mb = a + b t through the samples; b in MB per second,
// with its standard error.
struct Line {
    double a = 0, b = 0, bError = 0;
    double at(double t) const { return a + b * t; }
};

Line fit(const std::vector<Sample>& s) {
    Line l;
    const double n = static_cast<double>(s.size());
    if (s.size() < 2) return l;
    double st = 0, sm = 0, stt = 0, stm = 0;
    for (const Sample& x : s) {
        st += x.t;
        sm += x.mb;
        stt += x.t * x.t;
        stm += x.t * x.mb;
    }
    const double d = n * stt - st * st;
    if (d <= 0) {
        l.a = sm / n;
        return l;
    }
    l.b = (n * stm - st * sm) / d;
    l.a = (sm - l.b * st) / n;
    if (s.size() > 2) {
        double rss = 0;
        for (const Sample& x : s)
            rss += (x.mb - l.at(x.t)) * (x.mb - l.at(x.t));
        const double sxx = stt - st * st / n;
        l.bError = std::sqrt(rss / (n - 2) / sxx);
    }
    return l;
}

// The state and link as the program's start-up leaves them (startSession).
bool prepare(Wmv& w, Wavemeter& wm, LockControllers& locks) {
    return startSession(w, wm, locks) == 0;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    double seconds = 600.0, every = 10.0;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--sample=", 9) == 0)
            every = std::max(0.5, std::atof(argv[i] + 9));
        else if (std::atof(argv[i]) > 0)
            seconds = std::atof(argv[i]);
        else {
            std::cerr << "usage: memory_soak [seconds=600] [--sample=S]\n";
            return 2;
        }
    }

    // The window reads and writes the per-user settings: keep them apart.
    QTemporaryDir dir;
    QStandardPaths::setTestModeEnabled(true);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());

    OrvemuProcess emu(7);
    if (!emu.ok()) {
        std::cerr << "orvemu did not start\n";
        return 1;
    }

    Wmv w;
    Wavemeter wm(w);
    w.ip = "127.0.0.1";
    w.port = emu.port();
    w.FitRef = true;
    w.datadir = dir.path().toStdString();
    LockControllers locks;
    if (!prepare(w, wm, locks)) return 1;
    w.Fit2d = true;
    w.show2d = true;
    w.interval = 0.0;
    const double startMb = residentMb();

    long steps = 0;
    std::vector<Sample> samples;
    const QString recordPath = QDir(dir.path()).filePath("soak.dat");
    {
        WmWindow win(w, wm);
        win.resize(1366, 768);
        win.show();
        w.timeseries = true; // counts the steps through the time-series hook
        win.w->cycle().hooks().addPoint = [&steps](double, double) { ++steps; };
        win.w->askRecordFile = [&recordPath](const QString&) { return recordPath; };
        win.w->recordChanged(2);
        if (!w.record) {
            std::cerr << "recording did not start\n";
            return 1;
        }
        QElapsedTimer clock;
        QTimer sampler;
        QObject::connect(&sampler, &QTimer::timeout, [&] {
            samples.push_back({clock.nsecsElapsed() * 1e-9, residentMb(), steps});
            const Sample& s = samples.back();
            std::printf("%7.1f s  %8.1f MB  %9ld steps\n", s.t, s.mb, s.steps);
            std::fflush(stdout);
        });
        win.w->StartStop();
        clock.start();
        sampler.start(static_cast<int>(every * 1000));
        QTimer::singleShot(static_cast<int>(seconds * 1000) + 50, &app, &QApplication::quit);
        app.exec();
        sampler.stop();
        if (w.acquire) win.w->StartStop();
        w.timeseries = false;
        win.w->recordChanged(0);
    }
    if (samples.size() < 4) {
        std::cerr << "too few samples\n";
        return 1;
    }
    std::vector<Sample> half;
    for (const Sample& s : samples)
        if (s.t >= seconds / 2) half.push_back(s);
    const Sample& last = samples.back();
    const Sample& mid = half.front();
    const Line line = fit(half);
    const double fitted = line.b * (last.t - mid.t);
    const double recordMb = QFileInfo(recordPath).size() / 1048576.0;
    const double rate = last.t > 0 ? last.steps / last.t : 0.0;
    // Resident memory after hours of the same work, from the second half's
    // line; a line going down is held level at its end (memory that shrinks
    // does not shrink for ever).
    const double slopeH = line.b * 3600.0;
    auto after = [&](double hours) {
        const double t = hours * 3600.0;
        return line.b > 0 ? line.at(t) : line.at(last.t);
    };
    std::printf("resident: %.1f MB after start-up, %.1f MB after %.0f s (target <= 120 MB)\n",
                startMb, last.mb, last.t);
    std::printf("second half: %.2f MB (last - middle), %.2f MB (fitted line), over %.0f s\n",
                last.mb - mid.mb, fitted, last.t - mid.t);
    std::printf("second half's slope: %.2f MB/h (standard error %.2f MB/h); extrapolated: %.1f MB "
                "at 1 h, %.1f MB at 8 h, %.1f MB at 24 h, %.1f MB at 7 days\n",
                slopeH, line.bError * 3600.0, after(1), after(8), after(24), after(168));
    std::printf("%ld steps, %.1f steps/s, record file %.1f MB\n", last.steps, rate, recordMb);
    std::printf("RESULT memory_soak seconds=%.0f rss_start_mb=%.1f rss_end_mb=%.1f "
                "growth_half_mb=%.2f growth_fit_mb=%.2f half_s=%.0f steps=%ld rate_hz=%.1f "
                "record_mb=%.1f bound_mb=120 slope_mb_h=%.3f slope_se_mb_h=%.3f fit_a_mb=%.3f "
                "fit_b_mb_s=%.6g rss_1h_mb=%.1f rss_8h_mb=%.1f rss_24h_mb=%.1f rss_7d_mb=%.1f\n",
                last.t, startMb, last.mb, last.mb - mid.mb, fitted, last.t - mid.t, last.steps,
                rate, recordMb, slopeH, line.bError * 3600.0, line.a, line.b, after(1), after(8),
                after(24), after(168));
    return 0;
}
